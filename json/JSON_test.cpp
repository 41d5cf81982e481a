#include "json/JSON.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "json/JSONParser.h"

namespace halvern {
namespace {

// Runs `action` and returns the TJSONError message it raised ("" when none).
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const TJSONError& error) {
    return error.Message();
  }
  return "";
}

std::unique_ptr<TJSONbase> Scalar(const Variant& value) {
  auto node = std::make_unique<TJSONbase>();
  node->Value(value);
  return node;
}

// --- stored values ---------------------------------------------------------

struct StoredCase {
  const char* name;
  Variant assigned;
  TJSONkind kind;
  Variant stored;
};

class StoredValueTest : public testing::TestWithParam<StoredCase> {};

TEST_P(StoredValueTest, ValueChoosesKindAndNormalises) {
  const StoredCase& c = GetParam();
  auto node = Scalar(c.assigned);
  EXPECT_EQ(node->Kind(), c.kind);
  EXPECT_EQ(node->Value(), c.stored);
  EXPECT_EQ(node->Value().Type(), c.stored.Type());
}

INSTANTIATE_TEST_SUITE_P(
    AllAlternatives, StoredValueTest,
    testing::Values(
        StoredCase{"Empty", Variant(), TJSONkind::jkNull, Variant::Null()},
        StoredCase{"Null", Variant::Null(), TJSONkind::jkNull, Variant::Null()},
        StoredCase{"Boolean", Variant(true), TJSONkind::jkBoolean, Variant(true)},
        StoredCase{"Byte", Variant(uint8_t{200}), TJSONkind::jkInteger, Variant(int32_t{200})},
        StoredCase{"SmallInt", Variant(int16_t{-5}), TJSONkind::jkInteger, Variant(int32_t{-5})},
        StoredCase{"Integer", Variant(int32_t{7}), TJSONkind::jkInteger, Variant(int32_t{7})},
        StoredCase{"Single", Variant(1.5f), TJSONkind::jkFloat, Variant(1.5)},
        StoredCase{"Double", Variant(0.25), TJSONkind::jkFloat, Variant(0.25)},
        StoredCase{"Currency", Variant(Currency{12345}), TJSONkind::jkFloat, Variant(1.2345)},
        StoredCase{"AnsiString", Variant(std::string("caf\xE9\x80")), TJSONkind::jkString,
                   Variant(std::u16string(u"caf\u00E9\u20AC"))},
        StoredCase{"EmptyAnsiString", Variant(std::string()), TJSONkind::jkString,
                   Variant(std::u16string())},
        StoredCase{"UnicodeString", Variant(u"x"), TJSONkind::jkString, Variant(u"x")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TJSONbaseTest, NewNodeIsNullWithItsParent) {
  TJSONlist list;
  TJSONbase node(&list);
  EXPECT_EQ(node.Kind(), TJSONkind::jkNull);
  EXPECT_TRUE(node.Value().IsNull());
  EXPECT_EQ(node.Parent(), &list);
  EXPECT_EQ(list.Parent(), nullptr);
}

TEST(TJSONbaseTest, RefusedAlternativesLeaveTheNodeUnchanged) {
  auto node = Scalar(Variant(int32_t{42}));
  for (const Variant& refused :
       {Variant(int64_t{1}), Variant(int8_t{1}), Variant(uint16_t{1}), Variant(uint32_t{1})}) {
    EXPECT_EQ(ErrorOf([&] { node->Value(refused); }), "Invalid data type assigned to TJSONbase");
  }
  TJSONbase other;
  for (const Variant& refused :
       {Variant(static_cast<Object*>(&other)), Variant(static_cast<Object*>(nullptr))}) {
    EXPECT_EQ(ErrorOf([&] { node->Value(refused); }),
              "Only TJSONlist or TJSONobject object can be assigned to TJSONbase");
  }
  EXPECT_EQ(node->Kind(), TJSONkind::jkInteger);
  EXPECT_EQ(node->Value(), Variant(int32_t{42}));
}

// The node adopts a container it is given by reference: it destroys it when
// it gets another value or is destroyed itself (leaks would show under ASan).
TEST(TJSONbaseTest, ContainerReferenceIsOwnedByTheNode) {
  auto node = std::make_unique<TJSONbase>();
  auto list = std::make_unique<TJSONlist>();
  list->Add(Scalar(Variant(int32_t{1})));
  TJSONlist* list_ref = list.get();
  node->Value(Variant(static_cast<Object*>(list.release())));
  EXPECT_EQ(node->Kind(), TJSONkind::jkList);
  EXPECT_EQ(node->Value().As<Object*>(), list_ref);
  node->Value(node->Value());  // the same reference again keeps it
  EXPECT_EQ(list_ref->Count(), 1);

  auto object = std::make_unique<TJSONobject>();
  node->Value(Variant(static_cast<Object*>(object.release())));  // releases the list
  EXPECT_EQ(node->Kind(), TJSONkind::jkObject);
  EXPECT_EQ(ErrorOf([&] { node->Text(); }), "Unsupported data type in TJSONbase.Text");
  node->Value(Variant(int32_t{3}));  // releases the object
  EXPECT_EQ(node->Text(), "3");

  node->Value(Variant(static_cast<Object*>(std::make_unique<TJSONlist>().release())));
  node.reset();  // releases the last one
}

// --- failures of the node operations ---------------------------------------

TEST(TJSONbaseTest, ScalarNodesRefuseContainerOperations) {
  TJSONbase node;
  const std::string not_array = "TJSONbase is not an array and does not support indexes";
  EXPECT_EQ(ErrorOf([&] { node.GetItem(0); }), not_array);
  EXPECT_EQ(ErrorOf([&] { node.SetItem(0, nullptr); }), not_array);
  EXPECT_EQ(ErrorOf([&] { node.GetMember(u"a"); }), not_array);
  EXPECT_EQ(ErrorOf([&] { node.SetMember(u"a", nullptr); }), not_array);
  EXPECT_EQ(ErrorOf([&] { node.GetName(0); }), not_array);
  EXPECT_EQ(ErrorOf([&] { node.GetMemberValue("a", Variant()); }), not_array);
  EXPECT_EQ(ErrorOf([&] { node.Count(); }),
            "TJSONbase is not an array and does not have Count property");
}

TEST(TJSONarrayTest, ContainersHaveNoValueOfTheirOwn) {
  const std::string message = "TJSONlist does not have a value by itself - it is an indexed array";
  TJSONlist list;
  TJSONobject object;
  EXPECT_EQ(ErrorOf([&] { list.Value(); }), message);
  EXPECT_EQ(ErrorOf([&] { list.Value(Variant(int32_t{1})); }), message);
  EXPECT_EQ(ErrorOf([&] { object.Value(); }), message);
  EXPECT_EQ(ErrorOf([&] { object.Value(Variant::Null()); }), message);
  EXPECT_EQ(list.Kind(), TJSONkind::jkList);
  EXPECT_EQ(object.Kind(), TJSONkind::jkObject);
}

TEST(TJSONlistTest, ListsTakeNoNames) {
  const std::string message = "TJSONlist use only Integer indexes - not String";
  TJSONlist list;
  EXPECT_EQ(list.GetMember(u"a"), nullptr);
  EXPECT_TRUE(list.GetMemberValue("a", Variant(u"dflt")) == Variant(u"dflt"));
  EXPECT_EQ(ErrorOf([&] { list.SetMember(u"a", nullptr); }), message);
  EXPECT_EQ(ErrorOf([&] { list.GetName(0); }), message);
  list.Add();
  EXPECT_EQ(ErrorOf([&] { list.GetMember(u"a"); }), message);
  EXPECT_EQ(ErrorOf([&] { list.GetMemberValue("a", Variant()); }), message);
  EXPECT_EQ(list.Count(), 1);
}

TEST(TJSONarrayTest, PositionsOutsideTheItems) {
  TJSONlist list;
  list.Add(Scalar(Variant(int32_t{1})));
  list.Add(Scalar(Variant(int32_t{2})));
  EXPECT_EQ(list.GetItem(-1), nullptr);
  EXPECT_EQ(list.GetItem(2), nullptr);
  EXPECT_EQ(ErrorOf([&] { list.SetItem(2, Scalar(Variant())); }),
            "Index (2) is outside the array (2)");
  EXPECT_EQ(ErrorOf([&] { list.SetItem(-1, Scalar(Variant())); }),
            "Index (-1) is outside the array (2)");
  TJSONobject object;
  object.Add(u"a");
  EXPECT_EQ(ErrorOf([&] { object.GetName(1); }), "Index (1) is outside the array (1)");
  EXPECT_EQ(list.Text(), "[1,2]");
}

TEST(TJSONarrayTest, SetItemReplacesTheChild) {
  TJSONlist list;
  list.Add();
  list.SetItem(0, Scalar(Variant(u"new")));
  EXPECT_EQ(list.GetItem(0)->Value(), Variant(u"new"));
  list.SetItem(0, nullptr);
  EXPECT_EQ(list.GetItem(0)->Kind(), TJSONkind::jkNull);
}

TEST(TJSONobjectTest, EmptyNamesAreRefused) {
  const std::string message = "Associative arrays do not support empty index";
  TJSONobject object;
  EXPECT_EQ(ErrorOf([&] { object.GetMember(u""); }), message);
  EXPECT_EQ(ErrorOf([&] { object.SetMember(u"", nullptr); }), message);
  EXPECT_EQ(ErrorOf([&] { object.Add(u"", nullptr); }), message);
  EXPECT_EQ(object.Count(), 0);
}

// --- member access ---------------------------------------------------------

TEST(TJSONobjectTest, SetMemberInsertsThenReplaces) {
  TJSONobject object;
  object.SetMember(u"a", Scalar(Variant(int32_t{1})));
  object.SetMember(u"b", Scalar(Variant(int32_t{2})));
  object.SetMember(u"a", Scalar(Variant(int32_t{3})));
  EXPECT_EQ(object.Count(), 2);
  EXPECT_EQ(object.GetName(0), u"a");
  EXPECT_EQ(object.Text(), R"({"a":3,"b":2})");
}

TEST(TJSONobjectTest, NamesAreKeptInTheLocalCodePage) {
  TJSONobject object;
  object.Add(u"\u20AC\u0100", Scalar(Variant(int32_t{1})));
  EXPECT_EQ(object.Names()[0], "\x80?");
  EXPECT_EQ(object.GetName(0), u"\u20AC?");
  EXPECT_NE(object.GetMember(u"\u20AC\u0100"), nullptr);  // the index keeps the exact name
  EXPECT_EQ(object.GetMember(u"\u20AC?"), nullptr);
}

TEST(TJSONobjectTest, RepeatedNamesStayAndLookupsFindTheLast) {
  auto root = ParseJSON(R"({"a":1,"a":2})");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Count(), 2);
  EXPECT_EQ(root->GetMember(u"a")->Value(), Variant(int32_t{2}));
  EXPECT_EQ(root->GetName(0), u"a");
  EXPECT_EQ(root->GetName(1), u"a");
  root->SetMember(u"a", Scalar(Variant(u"x")));
  EXPECT_EQ(root->Text(), R"({"a":1,"a":"x"})");
}

TEST(TJSONobjectTest, ClearForgetsEveryMember) {
  auto root = ParseJSON(R"({"a":1,"b":[1,{}]})");
  root->Clear();
  EXPECT_EQ(root->Count(), 0);
  EXPECT_EQ(root->GetMember(u"a"), nullptr);
  static_cast<TJSONobject*>(root.get())->Add(u"c");
  EXPECT_EQ(root->Text(), R"({"c":null})");
}

TEST(GetMemberValueTest, YieldsWhatTheMemberHolds) {
  auto root = ParseJSON(
      R"({"requestId":"0000000042","n":null,"t":true,"i":7,"f":7.0,"e":1e2,"s":"","l":[],"o":{}})");
  ASSERT_NE(root, nullptr);
  const Variant missing(std::string{});
  EXPECT_EQ(root->GetMemberValue("requestId", missing), Variant(u"0000000042"));
  EXPECT_TRUE(root->GetMemberValue("n", missing).IsNull());
  EXPECT_EQ(root->GetMemberValue("t", missing), Variant(true));
  EXPECT_EQ(root->GetMemberValue("i", missing), Variant(int32_t{7}));
  EXPECT_EQ(root->GetMemberValue("f", missing), Variant(7.0));
  EXPECT_EQ(root->GetMemberValue("e", missing), Variant(100.0));
  EXPECT_EQ(root->GetMemberValue("s", missing), Variant(std::u16string()));
  // A missing member gives the default as it is, here a single-byte text.
  const Variant absent = root->GetMemberValue("RequestId", missing);
  EXPECT_EQ(absent.Type(), VariantType::kAnsiString);
  const std::string no_value = "TJSONlist does not have a value by itself - it is an indexed array";
  EXPECT_EQ(ErrorOf([&] { root->GetMemberValue("l", missing); }), no_value);
  EXPECT_EQ(ErrorOf([&] { root->GetMemberValue("o", missing); }), no_value);
}

TEST(GetMemberValueTest, MembersOfNestedObjectsAreFoundByTheirOwnNames) {
  auto root = ParseJSON(R"({"outer":{"inner":{"deep":1},"x":2},"last":3})");
  ASSERT_NE(root, nullptr);
  TJSONbase* outer = root->GetMember(u"outer");
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(root->GetName(0), u"outer");
  EXPECT_EQ(outer->GetMember(u"inner")->GetMemberValue("deep", Variant()), Variant(int32_t{1}));
  EXPECT_EQ(outer->GetMemberValue("x", Variant()), Variant(int32_t{2}));
  EXPECT_EQ(root->GetMemberValue("last", Variant()), Variant(int32_t{3}));
  EXPECT_EQ(root->GetMember(u"x"), nullptr);
}

TEST(GetMemberValueTest, NameIsConvertedFromTheLocalCodePage) {
  auto root = ParseJSON("{\"\\u20ACx\":5}");
  EXPECT_EQ(root->GetMemberValue("\x80x", Variant()), Variant(int32_t{5}));
}

// --- visits ----------------------------------------------------------------

struct Visit {
  std::vector<std::u16string> names;
  int stop_after = -1;
};

void Record(const std::u16string& name, TJSONbase*, void* data, bool& stop) {
  auto* visit = static_cast<Visit*>(data);
  visit->names.push_back(name);
  if (static_cast<int>(visit->names.size()) == visit->stop_after) stop = true;
}

class Recorder {
 public:
  void OnItem(const std::u16string& name, TJSONbase* node, void* data, bool& stop) {
    nodes.push_back(node);
    Record(name, node, data, stop);
  }
  std::vector<TJSONbase*> nodes;
};

TEST(ForEachTest, VisitsListPositionsAndObjectNames) {
  auto list = ParseJSON("[1,2,3]");
  Visit visit;
  list->ForEach(Record, &visit);
  EXPECT_EQ(visit.names, (std::vector<std::u16string>{u"0", u"1", u"2"}));

  auto object = ParseJSON(R"({"a":1,"a":2,"b":3})");
  Visit by_method;
  Recorder recorder;
  object->ForEach(TJSONmethodIterator(recorder, &Recorder::OnItem), &by_method);
  EXPECT_EQ(by_method.names, (std::vector<std::u16string>{u"a", u"a", u"b"}));
  EXPECT_EQ(recorder.nodes[1], object->GetItem(1));
}

TEST(ForEachTest, StopFlagEndsTheVisit) {
  auto list = ParseJSON("[1,2,3]");
  Visit visit;
  visit.stop_after = 1;
  list->ForEach(Record, &visit);
  EXPECT_EQ(visit.names, (std::vector<std::u16string>{u"0"}));
  TJSONobject empty;
  Visit none;
  empty.ForEach(Record, &none);
  EXPECT_TRUE(none.names.empty());
}

}  // namespace
}  // namespace halvern
