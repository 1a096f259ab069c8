// The built-in pipelines: ready-made chains of built-in processors for common
// log sources. Ids are 10000000-0000-0000-0000-00000000000N with N = 1, 2, 4,
// 5, 6, 7, 8 (3 is not used).

#include <optional>
#include <string_view>
#include <vector>

#include "storage/builtin_catalogue.h"

namespace brindlex::storage {

namespace {

using records::LogPipelineStep;
using records::MultilineRule;
using records::PipelineTemplate;

// One link of a pipeline's chain, written as plain text in the table. builtin_pipelines(now) turns
// each into a LogPipelineStep, in the order listed. A step that reads a field depends on the step
// before it: Laravel's second step names json_payload, which exists only because the pattern of
// processor 0020-000000000004 has a group of that name. Renaming the group there means renaming it
// here.
struct StepEntry {
  // Text of a processor id from the processor catalogue, either a builtin_ids constant or the
  // written-out id. The link between the two tables goes by this id alone, and nothing here looks
  // the processor up.
  std::string_view processor_id;
  // False on the first steps of Docker and Laravel, because their second step still has to work on
  // what the first one captured. The two Tauri steps are both true: they stand for two different
  // line formats, not for two stages of one.
  bool stop_on_success;
  // Without a value the step keeps the LogPipelineStep defaults for both its input field and its
  // replace flag.
  std::optional<std::string_view> input_from_field;  // also sets replaceInputField
};

// One built-in pipeline as it stands in kPipelines. The vector of steps needs memory at run time,
// so the table is filled during static initialisation; do not call builtin_pipelines from the
// static initialiser of another source file, where the order is not fixed.
struct PipelineEntry {
  std::string_view id;
  std::string_view name;
  std::string_view description;
  std::optional<std::string_view> usage_notes;
  // A single example at most, unlike the processor table with its three slots. The JSON, Logfmt
  // and Tauri pipelines have none.
  std::optional<std::string_view> sample;
  // Order matters here: it becomes the order of the steps in the finished template.
  std::vector<StepEntry> steps;
  // A function rather than a ready object, so that each call of builtin_pipelines gets a newly
  // built rule; nullptr means the template's multiline_rule is not touched.
  records::MultilineRule (*multiline_rule)();  // none without one
};

// A Django entry starts with its timestamp, milliseconds and level; the lines
// of a traceback that follow it (blank ones included) join that entry.
MultilineRule django_multiline_rule() {
  MultilineRule rule;
  // Grok's TIMESTAMP_ISO8601 may take a fraction after a comma itself, but the literal comma that
  // follows makes it give that part back. "2024-11-30 10:15:23,456 INFO" therefore reads as
  // timestamp "2024-11-30 10:15:23", then 456 for INT and level INFO. An entry without
  // ",milliseconds" does not start a new entry.
  rule.start_pattern = "%{TIMESTAMP_ISO8601:timestamp},%{INT} %{WORD:level}";
  // The %{NAME} references in the pattern are grok syntax, so pattern and type have to change
  // together.
  rule.pattern_type = records::MultilinePatternType::Grok;
  rule.include_blank_lines = true;
  rule.timeout_ms = 100;
  return rule;
}

// A Spring Boot entry starts with its date; the lines of a stack trace
// ("java.lang...Exception: ...", "\tat ...", "Caused by: ...") join it.
MultilineRule spring_boot_multiline_rule() {
  MultilineRule rule;
  // The anchor keeps a date in the middle of a stack trace line from starting a new entry.
  // "2024-11-30 10:15:23.456  INFO" begins one, while "Caused by: ... 2024-11-30" does not. Only
  // the date is tested, so any line that opens with one counts as a start.
  rule.start_pattern = R"(^\d{4}-\d{2}-\d{2})";
  // Plain regex this time: the pattern holds \d classes and no %{NAME} references.
  rule.pattern_type = records::MultilinePatternType::Regex;
  rule.include_blank_lines = false;
  rule.timeout_ms = 100;
  return rule;
}

// clang-format off
const PipelineEntry kPipelines[] = {
    {builtin_ids::kJsonPipeline, "JSON", "Parse JSON formatted logs",
     std::nullopt, std::nullopt,
     {{builtin_ids::kJsonProcessor, true, std::nullopt}},
     nullptr},
    {builtin_ids::kLogfmtPipeline, "Logfmt", "Parse key=value formatted logs",
     std::nullopt, std::nullopt,
     {{builtin_ids::kLogfmtProcessor, true, std::nullopt}},
     nullptr},
    {builtin_ids::kTauriPipeline, "Tauri", "Parse Tauri application logs (webview + Vite HMR)",
     "Tauri webview console and Vite HMR logs.", std::nullopt,
     {{"00000000-0000-0000-0020-000000000001", true, std::nullopt},
      {"00000000-0000-0000-0020-000000000002", true, std::nullopt}},
     nullptr},
    {builtin_ids::kDockerPipeline, "Docker", "Parse Docker/Kubernetes container logs with JSON content",
     "Kubernetes CRI format with JSON content extraction.",
     R"__(2024-11-30T10:15:23.456789012Z stdout F {"level":"info","message":"Container starting"})__",
     {{builtin_ids::kKubernetesCriProcessor, false, std::nullopt},
      {builtin_ids::kJsonProcessor, true, "content"}},
     nullptr},
    {builtin_ids::kDjangoPipeline, "Django", "Parse Django application logs with traceback support",
     "Django verbose format with multiline traceback support.",
     R"__(2024-11-30 10:15:23,456 INFO django.server "GET /admin/ HTTP/1.1" 200 12345)__",
     {{"00000000-0000-0000-0020-000000000003", true, std::nullopt}},
     django_multiline_rule},
    {builtin_ids::kLaravelPipeline, "Laravel", "Parse Laravel/Monolog logs with JSON context",
     "Laravel logs with JSON context extraction.",
     R"__([2024-11-30 10:15:24] production.INFO: Request received {"method":"GET","uri":"/api/users"})__",
     {{"00000000-0000-0000-0020-000000000004", false, std::nullopt},
      {builtin_ids::kJsonProcessor, true, "json_payload"}},
     nullptr},
    {builtin_ids::kSpringBootPipeline, "Spring Boot", "Parse Spring Boot application logs with stack trace support",
     "Spring Boot's default console and file format; the lines of a stack trace join the entry above them.",
     R"__(2024-11-30 10:15:23.456  INFO 4821 --- [           main] c.e.demo.DemoApplication                 : Started DemoApplication in 2.345 seconds)__",
     {{builtin_ids::kSpringBootProcessor, true, std::nullopt}},
     spring_boot_multiline_rule},
};
// clang-format on

}  // namespace

// Reads the clock once and passes the value on, so that all templates of one call carry the same
// time. A later call yields the same ids with a later time.
std::vector<PipelineTemplate> builtin_pipelines() {
  return builtin_pipelines(records::Timestamp::now());
}

// Builds new templates from kPipelines in table order, with the given time as their creation and
// update time. Apart from that time the result depends only on the table, so a caller that passes
// a fixed value gets repeatable templates.
std::vector<PipelineTemplate> builtin_pipelines(records::Timestamp now) {
  std::vector<PipelineTemplate> out;
  out.reserve(std::size(kPipelines));
  for (const PipelineEntry& e : kPipelines) {
    PipelineTemplate p;
    // The ids are expected to parse: value() is taken without a check, and there is no branch that
    // skips a bad entry.
    p.id = records::Uuid::parse(e.id).value();
    p.name = std::string(e.name);
    p.description = std::string(e.description);
    // Steps are appended in table order, which keeps a step that captures a field ahead of the
    // step that reads it.
    for (const StepEntry& s : e.steps) {
      LogPipelineStep step;
      step.processor_id = records::Uuid::parse(s.processor_id).value();
      step.stop_on_success = s.stop_on_success;
      // Both members are set together or not at all. Docker's first step has no field and skips
      // this block; its second gets input_from_field "content" and replace_input_field true.
      if (s.input_from_field) {
        step.input_from_field = std::string(*s.input_from_field);
        step.replace_input_field = true;
      }
      p.steps.push_back(std::move(step));
    }
    // Tests the function pointer, then calls it. For Django the rule and the processor belong
    // together: the rule joins a traceback to its entry, and processor 0020-000000000003 captures
    // the message with (.|\r|\n)*, since a plain GREEDYDATA would end at the first line break.
    if (e.multiline_rule) p.multiline_rule = e.multiline_rule();
    p.is_built_in = true;
    p.is_auto_detected = false;
    p.created_at = now;
    p.updated_at = now;
    // Leaves sample_logs empty where the table has no sample, instead of adding an empty string.
    if (e.sample) p.sample_logs.emplace_back(*e.sample);
    if (e.usage_notes) p.usage_notes = std::string(*e.usage_notes);
    // p is moved from here and must not be read afterwards; the next round starts with a new one.
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace brindlex::storage
