/*
 * Gathers the report as a JSON tree in memory and writes it out in one go. The constructor lays
 * out an empty list per step, BeginStep picks the list that Add appends to, and Finish adds the
 * closing members and prints the document. Finish therefore has to come last, and once.
 */
#include "app/check/JsonReport.h"

#include <cstdint>

#include "base/Variant.h"
#include "json/JSON.h"
#include "text/SystemCodePage.h"

namespace halvern::app::check {

namespace {

// Sets the order of the step lists. Add finds its list by step name, so a new step must be entered
// here too.
constexpr CheckStep kSteps[] = {CheckStep::kSettings, CheckStep::kServer, CheckStep::kDevices};

std::unique_ptr<TJSONbase> Scalar(const Variant& value) {
  auto node = std::make_unique<TJSONbase>();
  node->Value(value);
  return node;
}

// Report texts are the program's text; numbers fit a JSON integer or go as
// a number with a fraction part of zero.
std::unique_ptr<TJSONbase> FactNode(const std::variant<std::string, int64_t>& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return Scalar(Variant(*text));
  const int64_t number = std::get<int64_t>(value);
  // 2147483647 still goes as an integer, 2147483648 as a double.
  if (number >= INT32_MIN && number <= INT32_MAX) {
    return Scalar(Variant(static_cast<int32_t>(number)));
  }
  return Scalar(Variant(static_cast<double>(number)));
}

}  // namespace

JsonReport::JsonReport(std::ostream& out) : out_(out), document_(std::make_unique<TJSONobject>()) {
  for (const CheckStep step : kSteps) {
    document_->Add(AnsiToUnicode(StepName(step)), std::make_unique<TJSONlist>());
  }
}

// Defined here because the header only declares TJSONobject, and unique_ptr needs the complete
// type to delete it.
JsonReport::~JsonReport() = default;

void JsonReport::BeginStep(CheckStep step) { step_ = step; }

void JsonReport::Add(const CheckItem& item) {
  auto node = std::make_unique<TJSONobject>();
  node->Add(u"name", Scalar(Variant(item.name)));
  node->Add(u"verdict", Scalar(Variant(std::string(VerdictName(item.verdict)))));
  node->Add(u"text", Scalar(Variant(item.text)));
  for (const CheckFact& fact : item.facts) node->Add(AnsiToUnicode(fact.name), FactNode(fact.value));
  // The cast holds because the constructor put a TJSONlist under each name in kSteps.
  auto* list = static_cast<TJSONlist*>(document_->GetMember(AnsiToUnicode(StepName(step_))));
  list->Add(std::move(node));
}

void JsonReport::Finish(const std::vector<std::string>& failed, int exit_status) {
  auto list = std::make_unique<TJSONlist>();
  for (const std::string& name : failed) list->Add(Scalar(Variant(name)));
  document_->Add(u"failed", std::move(list));
  document_->Add(u"exit_status", Scalar(Variant(static_cast<int32_t>(exit_status))));
  out_ << document_->Text() << std::endl;
}

}  // namespace halvern::app::check
