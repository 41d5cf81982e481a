/*
 * Builds and edits the tree of JSON nodes. A scalar node keeps its kind and its Variant in step,
 * and may own one adopted container; lists and objects own their children in FItems. An object
 * also keeps FNames parallel to FItems, and FIndex, which maps each exact name to a position in
 * both. Members are appended through AddMember, which keeps the three in agreement. Container
 * calls on a scalar node, and value calls on a container, end in a TJSONError.
 */
#include "json/JSON.h"

#include <algorithm>

#include "base/Format.h"
#include "json/FastInt64.h"
#include "text/SystemCodePage.h"

namespace halvern {

namespace {

constexpr std::string_view kNotAnArray = "TJSONbase is not an array and does not support indexes";
constexpr std::string_view kNoCount = "TJSONbase is not an array and does not have Count property";
constexpr std::string_view kNoValue =
    "TJSONlist does not have a value by itself - it is an indexed array";
constexpr std::string_view kListNoNames = "TJSONlist use only Integer indexes - not String";
constexpr std::string_view kEmptyName = "Associative arrays do not support empty index";
constexpr std::string_view kOutside = "Index (%d) is outside the array (%d)";
constexpr std::string_view kOnlyContainers =
    "Only TJSONlist or TJSONobject object can be assigned to TJSONbase";
constexpr std::string_view kInvalidType = "Invalid data type assigned to TJSONbase";

[[noreturn]] void Fail(std::string_view message) {
  throw TJSONError(std::string(message));
}

[[noreturn]] void FailOutside(int32_t position, size_t count) {
  throw TJSONError(Format(kOutside, {position, static_cast<int64_t>(count)}));
}

// Makes room for one more element, starting small: most objects have few
// members.
template <class Vector>
void ReserveOneMore(Vector& items) {
  // Capacity goes 0, 4, 8, 16 and so on. After this call the next push_back needs no reallocation.
  if (items.size() == items.capacity()) items.reserve(std::max<size_t>(4, items.size() * 2));
}

bool Inside(int32_t position, size_t count) {
  return position >= 0 && static_cast<size_t>(position) < count;
}

}  // namespace

// ---------------------------------------------------------------------------
// TJSONbase

TJSONbase::~TJSONbase() = default;

Variant TJSONbase::Value() const {
  return FValue;
}

// Narrower types are widened so that a node stores just one integer, one float and one string
// type. The scalar cases break to the common end, which releases an adopted container; the object
// case returns before it, and a failing case throws before any field has changed.
void TJSONbase::Value(const Variant& value) {
  switch (value.Type()) {
    case VariantType::kEmpty:
    case VariantType::kNull:
      FValue = Variant::Null();
      FKind = TJSONkind::jkNull;
      break;
    case VariantType::kBoolean:
      FValue = value;
      FKind = TJSONkind::jkBoolean;
      break;
    case VariantType::kUInt8:
      FValue = Variant(static_cast<int32_t>(value.As<uint8_t>()));
      FKind = TJSONkind::jkInteger;
      break;
    case VariantType::kInt16:
      FValue = Variant(static_cast<int32_t>(value.As<int16_t>()));
      FKind = TJSONkind::jkInteger;
      break;
    case VariantType::kInt32:
      FValue = value;
      FKind = TJSONkind::jkInteger;
      break;
    case VariantType::kSingle:
      FValue = Variant(static_cast<double>(value.As<float>()));
      FKind = TJSONkind::jkFloat;
      break;
    case VariantType::kDouble:
      FValue = value;
      FKind = TJSONkind::jkFloat;
      break;
    case VariantType::kCurrency:
      // Scaled counts ten-thousandths: 12345 becomes 1.2345.
      FValue = Variant(static_cast<double>(value.As<Currency>().Scaled) / 10000.0);
      FKind = TJSONkind::jkFloat;
      break;
    case VariantType::kAnsiString:
      FValue = Variant(AnsiToUnicode(value.As<std::string>()));
      FKind = TJSONkind::jkString;
      break;
    case VariantType::kUnicodeString:
      FValue = value;
      FKind = TJSONkind::jkString;
      break;
    case VariantType::kObject: {
      // A null Object* also gives a null result here, so it is refused like an object that is not
      // a container.
      auto* container = dynamic_cast<TJSONarray*>(value.As<Object*>());
      if (container == nullptr) Fail(kOnlyContainers);
      // Resetting the pointer to the container it already holds would destroy that container, so
      // assigning the same one again leaves ownership alone.
      if (container != FReferenced.get()) {
        std::unique_ptr<TJSONarray> previous = std::move(FReferenced);
        FReferenced.reset(container);
      }
      FKind = container->Kind();
      FValue = value;
      return;
    }
    default:
      Fail(kInvalidType);
  }
  // FValue has been overwritten by now, so it no longer refers to the container destroyed here.
  FReferenced.reset();
}

// This and the following accessors fail for every node that is not itself a container, including a
// scalar node that holds a container reference: calls are not passed on to the referenced
// container.
TJSONbase* TJSONbase::GetItem(int32_t) const {
  Fail(kNotAnArray);
}
void TJSONbase::SetItem(int32_t, std::unique_ptr<TJSONbase>) {
  Fail(kNotAnArray);
}
TJSONbase* TJSONbase::GetMember(std::u16string_view) const {
  Fail(kNotAnArray);
}
void TJSONbase::SetMember(std::u16string_view, std::unique_ptr<TJSONbase>) {
  Fail(kNotAnArray);
}
std::u16string TJSONbase::GetName(int32_t) const {
  Fail(kNotAnArray);
}
int32_t TJSONbase::Count() const {
  Fail(kNoCount);
}

// The virtual GetMember decides what counts as missing, and only a null pointer gives the default.
// A member that is present with a JSON null yields null, not the default.
Variant TJSONbase::GetMemberValue(std::string_view name, const Variant& default_value) const {
  const TJSONbase* child = GetMember(AnsiToUnicode(name));
  return child ? child->Value() : default_value;
}

// ---------------------------------------------------------------------------
// TJSONarray

TJSONarray::TJSONarray(TJSONarray* parent, TJSONkind kind) : TJSONbase(parent, kind) {}

TJSONarray::~TJSONarray() {
  DestroyItems();
}

// Resetting the children one by one fixes the order as first to last, which clear() alone does not
// promise.
void TJSONarray::DestroyItems() {
  for (auto& child : FItems) child.reset();
  FItems.clear();
}

// Only the substitute node gets this container as its parent; a node passed in keeps the parent it
// was created with.
std::unique_ptr<TJSONbase> TJSONarray::OrNewNull(std::unique_ptr<TJSONbase> node) {
  return node ? std::move(node) : std::make_unique<TJSONbase>(this);
}

Variant TJSONarray::Value() const {
  Fail(kNoValue);
}
void TJSONarray::Value(const Variant&) {
  Fail(kNoValue);
}

TJSONbase* TJSONarray::GetItem(int32_t position) const {
  return Inside(position, FItems.size()) ? FItems[position].get() : nullptr;
}

// The move assignment destroys the old child, so pointers to it become invalid. If the position is
// refused, the node passed in is destroyed with the parameter.
void TJSONarray::SetItem(int32_t position, std::unique_ptr<TJSONbase> node) {
  if (!Inside(position, FItems.size())) FailOutside(position, FItems.size());
  FItems[position] = OrNewNull(std::move(node));
}

// ---------------------------------------------------------------------------
// TJSONlist

TJSONbase* TJSONlist::GetMember(std::u16string_view) const {
  // An empty list answers like an object without that member, so GetMemberValue can return its
  // default.
  if (FItems.empty()) return nullptr;
  Fail(kListNoNames);
}

void TJSONlist::SetMember(std::u16string_view, std::unique_ptr<TJSONbase>) {
  Fail(kListNoNames);
}
std::u16string TJSONlist::GetName(int32_t) const {
  Fail(kListNoNames);
}

void TJSONlist::Clear() {
  DestroyItems();
}

TJSONbase* TJSONlist::Add(std::unique_ptr<TJSONbase> node) {
  FItems.push_back(OrNewNull(std::move(node)));
  return FItems.back().get();
}

namespace {

// The visit shared by both callback forms and both containers.
template <class Callback, class NameOf>
void Visit(TJSONarray& container, const Callback& callback, void* user_data, NameOf name_of) {
  bool stop = false;
  // Since the bound is read again on each pass, children that a callback appends are visited too,
  // and a callback that clears the container ends the visit.
  for (int32_t position = 0; position < container.Count() && !stop; ++position) {
    callback(name_of(position), container.GetItem(position), user_data, stop);
  }
}

// Decimal digits are ASCII, so each char widens directly to one UTF-16 unit: 12 gives u"12".
std::u16string PositionName(int32_t position) {
  const std::string digits = FormatInt32(position);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

void TJSONlist::ForEach(TJSONiterator callback, void* user_data) {
  Visit(*this, callback, user_data, PositionName);
}

void TJSONlist::ForEach(const TJSONmethodIterator& callback, void* user_data) {
  Visit(*this, callback, user_data, PositionName);
}

// ---------------------------------------------------------------------------
// TJSONobject

TJSONobject::TJSONobject(TJSONarray* parent) : TJSONarray(parent, TJSONkind::jkObject) {}

TJSONobject::~TJSONobject() = default;

void TJSONobject::CheckName(std::u16string_view name) {
  if (name.empty()) Fail(kEmptyName);
}

// FIndex stores positions, which are never negative, so -1 can only mean an absent name. Positions
// stay valid because members are not removed singly, only all at once by Clear.
TJSONbase* TJSONobject::GetMember(std::u16string_view name) const {
  CheckName(name);
  const int32_t position = FIndex.GetValue(name);
  return position < 0 ? nullptr : FItems[position].get();
}

void TJSONobject::SetMember(std::u16string_view name, std::unique_ptr<TJSONbase> node) {
  CheckName(name);
  const int32_t position = FIndex.GetValue(name);
  if (position < 0) {
    AddMember(std::u16string(name), UnicodeToAnsi(name), std::move(node));
  } else {
    // The name and position stay as they are; only the node changes, so FIndex and FNames need no
    // update.
    FItems[position] = OrNewNull(std::move(node));
  }
}

// The name is converted back from the local code page, so a character which that page lacks comes
// back as its replacement, and looking up the result may then miss the member.
std::u16string TJSONobject::GetName(int32_t position) const {
  if (!Inside(position, FNames.size())) FailOutside(position, FNames.size());
  return AnsiToUnicode(FNames[position]);
}

// The index is emptied before the children are destroyed, so it does not hold positions of
// destroyed nodes.
void TJSONobject::Clear() {
  FIndex.RemoveAll();
  FNames.clear();
  DestroyItems();
}

// Adding "x" twice to an empty object gives two members, with the index pointing to position 1.
// The first stays reachable by position and in ForEach, but no longer by name.
TJSONbase* TJSONobject::Add(std::u16string_view name, std::unique_ptr<TJSONbase> node) {
  CheckName(name);
  return AddMember(std::u16string(name), UnicodeToAnsi(name), std::move(node));
}

void TJSONobject::ReserveMembers(size_t count) {
  FItems.reserve(count);
  FNames.reserve(count);
  FIndex.Reserve(count);
}

TJSONbase* TJSONobject::AddMember(std::u16string name, std::string ansi_name,
                                  std::unique_ptr<TJSONbase> node) {
  // Creating the substitute node can throw, so it is done before any of the object's arrays or its
  // index change.
  node = OrNewNull(std::move(node));
  // Make room first, so that no step after the index update can fail.
  ReserveOneMore(FItems);
  ReserveOneMore(FNames);
  // Count() must be read before the push_back calls: with three members present, the new one is
  // recorded at position 3, where both arrays then place it. For a name already indexed, this
  // overwrites the older position.
  FIndex.SetValueOwned(std::move(name), Count());
  FNames.push_back(std::move(ansi_name));
  FItems.push_back(std::move(node));
  return FItems.back().get();
}

void TJSONobject::ForEach(TJSONiterator callback, void* user_data) {
  // Names come from GetName, so the callback sees them as they read back from the local code page,
  // not the exact UTF-16 keys of the index.
  Visit(*this, callback, user_data, [this](int32_t position) { return GetName(position); });
}

void TJSONobject::ForEach(const TJSONmethodIterator& callback, void* user_data) {
  Visit(*this, callback, user_data, [this](int32_t position) { return GetName(position); });
}

}  // namespace halvern
