#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Exception.h"
#include "base/Object.h"
#include "base/Variant.h"
#include "json/Hashes.h"

namespace halvern {

class TJSONarray;
class TJSONbuffer;

// The kind of a node, one byte.
enum class TJSONkind : uint8_t {
  jkNull = 0,
  jkBoolean = 1,
  jkInteger = 2,  // 32-bit signed
  jkFloat = 3,    // 64-bit IEEE
  jkString = 4,   // UTF-16 text
  jkList = 5,     // a TJSONlist, or in a scalar node a reference to one
  jkObject = 6,   // a TJSONobject, or in a scalar node a reference to one
};

// Every failure that the JSON unit itself detects (node operations, parser,
// writer). Number texts that do not convert raise EConvertError instead.
class TJSONError : public Exception {
 public:
  using Exception::Exception;
};

// A node of a JSON document; by itself the class of the scalar nodes (null,
// boolean, number, string). Every node derives from Object, so a Variant can
// refer to a list or object.
//
// Ownership: a container owns its children and destroys them (first to last)
// when it is destroyed, cleared or when a child is replaced. A node belongs to
// at most one container; never add a node that is already a child somewhere,
// nor pass the very node that SetItem/SetMember replaces. The parent given to
// a constructor is only recorded (Parent()); adding a node to a container
// does not change it.
//
// Not thread-safe: a tree is used by one thread at a time; a tree that no
// thread changes may be read (and written as text) by several.
class TJSONbase : public Object {
 public:
  // A scalar node of kind jkNull.
  explicit TJSONbase(TJSONarray* parent = nullptr) noexcept : FParent(parent) {}
  ~TJSONbase() override;

  TJSONbase(const TJSONbase&) = delete;
  TJSONbase& operator=(const TJSONbase&) = delete;

  TJSONarray* Parent() const { return FParent; }
  virtual TJSONkind Kind() const { return FKind; }

  // A copy of the scalar value: null, bool, int32_t, double, std::u16string,
  // or (for a node given a container reference) the Object* of that container.
  // Lists and objects raise TJSONError.
  virtual Variant Value() const;

  // Assigns the value and with it the kind:
  //   empty/null -> jkNull; bool -> jkBoolean; uint8_t, int16_t, int32_t ->
  //   jkInteger (int32_t); float, double, Currency -> jkFloat (double);
  //   std::string (local code page) or std::u16string -> jkString (UTF-16);
  //   Object* to a TJSONlist/TJSONobject -> jkList/jkObject.
  // Any other alternative raises TJSONError and leaves the node unchanged.
  //
  // A container reference is adopted: the node then owns the container and
  // destroys it when it is assigned another value or is itself destroyed.
  // Hand over only a container that nobody else owns (a root released from
  // its std::unique_ptr), never one of the node's own ancestors. The Object*
  // that Value() returns for it stays valid while the node holds it.
  virtual void Value(const Variant& value);

  // The node and its subtree as compact JSON text (7-bit ASCII). Raises
  // TJSONError for a node that holds a container reference.
  std::string Text() const;
  // Appends the same text to `buffer`.
  virtual void WriteTo(TJSONbuffer& buffer) const;

  // Container access; scalar nodes raise TJSONError. See TJSONlist and
  // TJSONobject for what each container does.
  virtual TJSONbase* GetItem(int32_t position) const;
  virtual void SetItem(int32_t position, std::unique_ptr<TJSONbase> node);
  virtual TJSONbase* GetMember(std::u16string_view name) const;
  virtual void SetMember(std::u16string_view name, std::unique_ptr<TJSONbase> node);
  virtual std::u16string GetName(int32_t position) const;
  virtual int32_t Count() const;

  // The value of the member `name` (single-byte text in the local code page,
  // compared case-sensitively), or a copy of `default_value` when the node
  // has no such member. What a member found yields is what Value() yields:
  // null, bool, int32_t (integers), double (numbers with a fraction or an
  // exponent) or std::u16string (strings, also empty ones).
  // Raises TJSONError when the member is a list or an object, when this node
  // is a scalar, or when it is a non-empty list (an empty list gives the
  // default).
  //
  //   std::unique_ptr<TJSONbase> root = ParseJSON(text);
  //   Variant id = root->GetMemberValue("requestId", Variant(std::string()));
  Variant GetMemberValue(std::string_view name, const Variant& default_value) const;

 protected:
  TJSONbase(TJSONarray* parent, TJSONkind kind) noexcept : FKind(kind), FParent(parent) {}

 private:
  friend class JSONParser;  // stores scalar values straight from the text

  TJSONkind FKind = TJSONkind::jkNull;
  Variant FValue = Variant::Null();
  TJSONarray* FParent;
  std::unique_ptr<TJSONarray> FReferenced;  // an adopted container, see Value()
};

// A member function bound to its object, as a ForEach callback.
class TJSONmethodIterator {
 public:
  using Call =
      std::function<void(const std::u16string& name, TJSONbase* node, void* user_data, bool& stop)>;

  template <class C>
  TJSONmethodIterator(C& object, void (C::*method)(const std::u16string&, TJSONbase*, void*, bool&))
      : call_([&object, method](const std::u16string& name, TJSONbase* node, void* data,
                                bool& stop) { (object.*method)(name, node, data, stop); }) {}

  void operator()(const std::u16string& name, TJSONbase* node, void* data, bool& stop) const {
    call_(name, node, data, stop);
  }

 private:
  Call call_;
};

// A plain function as a ForEach callback.
using TJSONiterator = void (*)(const std::u16string& name, TJSONbase* node, void* user_data,
                               bool& stop);

// The common base of the two containers; never created by itself.
class TJSONarray : public TJSONbase {
 public:
  ~TJSONarray() override;

  // Lists and objects have no value of their own: both raise TJSONError.
  Variant Value() const override;
  void Value(const Variant& value) override;

  // The child at `position`, or null outside 0 .. Count()-1.
  TJSONbase* GetItem(int32_t position) const override;
  // Replaces (and destroys) the child at `position`; TJSONError outside
  // 0 .. Count()-1. A null node stores a new jkNull node.
  void SetItem(int32_t position, std::unique_ptr<TJSONbase> node) override;
  int32_t Count() const override { return static_cast<int32_t>(FItems.size()); }

  // Destroys every child.
  virtual void Clear() = 0;

  // Calls `callback` for each child in order with its name (a list's
  // position in decimal, an object's member name), the child, `user_data`
  // and a stop flag that starts false; the visit ends when the callback sets
  // it. Count() is read anew before each call.
  virtual void ForEach(TJSONiterator callback, void* user_data) = 0;
  virtual void ForEach(const TJSONmethodIterator& callback, void* user_data) = 0;

  // Children in order, for readers that walk the tree.
  const std::vector<std::unique_ptr<TJSONbase>>& Items() const { return FItems; }

 protected:
  friend class JSONParser;  // appends the children it reads

  TJSONarray(TJSONarray* parent, TJSONkind kind);

  void DestroyItems();
  std::unique_ptr<TJSONbase> OrNewNull(std::unique_ptr<TJSONbase> node);

  std::vector<std::unique_ptr<TJSONbase>> FItems;
};

// A JSON array ("indexed array").
class TJSONlist : public TJSONarray {
 public:
  explicit TJSONlist(TJSONarray* parent = nullptr) : TJSONarray(parent, TJSONkind::jkList) {}

  TJSONkind Kind() const override { return TJSONkind::jkList; }
  void WriteTo(TJSONbuffer& buffer) const override;

  // Null on an empty list; lists take no names, so otherwise TJSONError.
  TJSONbase* GetMember(std::u16string_view name) const override;
  void SetMember(std::u16string_view name, std::unique_ptr<TJSONbase> node) override;
  std::u16string GetName(int32_t position) const override;

  void Clear() override;
  void ForEach(TJSONiterator callback, void* user_data) override;
  void ForEach(const TJSONmethodIterator& callback, void* user_data) override;

  // Appends `node` (a new jkNull node when null) and returns it.
  TJSONbase* Add(std::unique_ptr<TJSONbase> node = nullptr);
};

// A JSON object ("associative array"). Members keep their order; the member
// index finds a name's position. Names are held as single-byte text in the
// local code page (characters that it lacks are replaced), the index holds
// the exact UTF-16 names. Empty names are refused with TJSONError.
class TJSONobject : public TJSONarray {
 public:
  explicit TJSONobject(TJSONarray* parent = nullptr);
  ~TJSONobject() override;

  TJSONkind Kind() const override { return TJSONkind::jkObject; }
  void WriteTo(TJSONbuffer& buffer) const override;

  // The member named `name` (the last one of that name), or null.
  TJSONbase* GetMember(std::u16string_view name) const override;
  // Replaces (and destroys) the value of the member `name`, or appends a new
  // member. A null node stores a new jkNull node.
  void SetMember(std::u16string_view name, std::unique_ptr<TJSONbase> node) override;
  // The name of the member at `position`; TJSONError outside the members.
  std::u16string GetName(int32_t position) const override;

  void Clear() override;
  void ForEach(TJSONiterator callback, void* user_data) override;
  void ForEach(const TJSONmethodIterator& callback, void* user_data) override;

  // Appends a member without looking for an existing one of the same name
  // (lookups then find the new one). A null node becomes a new jkNull node.
  // Returns the node.
  TJSONbase* Add(std::u16string_view name, std::unique_ptr<TJSONbase> node = nullptr);

  // The stored single-byte names, one per item.
  const std::vector<std::string>& Names() const { return FNames; }

 private:
  friend class JSONParser;  // adds members whose single-byte name it already has

  // Takes `name` into the member index.
  TJSONbase* AddMember(std::u16string name, std::string ansi_name,
                       std::unique_ptr<TJSONbase> node);
  // Makes room for `count` members in all.
  void ReserveMembers(size_t count);
  static void CheckName(std::u16string_view name);

  TIntegerHash FIndex;
  std::vector<std::string> FNames;
};

}  // namespace halvern
