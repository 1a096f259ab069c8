// The command rows of one family: parsing previews, parse detail, processor
// tests and stored patterns. Listings and presets answer on the runtime
// worker; the parsing bodies run on the blocking pool after copying what
// they need from the stores under the stores' coroutine locks; saves,
// deletes and exports (they write and flush files) run on the blocking pool
// with the stores' blocking forms.

#include "app/app.h"
#include "app/blocking.h"
#include "commands/parse_commands.h"
#include "log_parser/parse_records.h"
#include "records/descriptor.h"
#include "storage/library_types.h"

namespace brindlex::app {

using commands::Args;
using platform::IpcRequest;
using records::Json;
using Reply = boost::asio::awaitable<Result<Json>>;

namespace {

using Text = records::StringK;
using Bool = records::BoolK;
using Patterns = records::ListK<records::RecK<records::NamedPattern>>;

// Carries a store's result over to the reply type: a failure keeps the store's own error, a
// success becomes the value's JSON. The pool bodies of saves and exports end in it, so their
// lambdas return Result<Json> directly.
template <class T>
Result<Json> stored_or_error(storage::StoreResult<T> r) {
  if (!r) return Error{r.error()};
  return records::to_result_json(*r);
}

// The same step for a store call that yields no value: success answers JSON null, so the page can
// tell it from an error.
Result<Json> null_or_error(storage::StoreStatus s) {
  if (!s) return Error{s.error()};
  return Json(nullptr);
}

}  // namespace

// The rows capture nothing; the context comes in with each call. Where a row hands work to the
// pool, its lambda refers to locals of the coroutine, so the row has to await the task before it
// returns: the suspended coroutine keeps those locals alive.
void add_parse_commands(CommandTable& t) {
  namespace cmd = commands;
  using records::RecK;

  // Previews and the parse detail.
  t["preview_parse"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto request = a.required<RecK<parse::PreviewParseRequest>>("request");
    auto& store = *c.parser.pattern_store;
    // Only the patterns that the request's pipeline names are fetched. The await happens here
    // because the pool body is an ordinary function and cannot wait on a coroutine lock.
    auto copies = co_await store.patterns_by_id(parse::stored_pattern_ids(request.pipeline));
    auto task = on_pool(c.rt, [&] { return cmd::preview_parse(store, request, copies); });
    co_return co_await std::move(task);
  };
  t["get_parse_detail"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto request = a.required<RecK<pipeline::ParseDetailRequest>>("request");
    auto processors = co_await c.parser.processor_store->processors_by_id(
        pipeline::step_processor_ids(request.pipeline));
    auto task = on_pool(c.rt, [&] { return cmd::get_parse_detail(request, processors); });
    co_return co_await std::move(task);
  };

  // Processor editing.
  t["test_processor_config"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto type = a.required<Text>("processorType");
    auto pattern = a.optional<Text>("pattern");
    // A missing list reads as an empty one, so the test body gets a vector either way.
    auto additional =
        a.optional<Patterns>("additionalPatterns").value_or(std::vector<records::NamedPattern>{});
    auto input = a.required<Text>("testInput");
    // Trimming is on unless the page sends false.
    bool trim = a.optional<Bool>("trimLines").value_or(true);
    // The return type is spelled out because the two returns differ in type, Error and the JSON
    // result, and the compiler could not deduce a common one.
    auto task = on_pool(c.rt, [&]() -> Result<Json> {
      auto lines = cmd::test_processor_config(type, pattern, additional, input, trim);
      if (!lines) return Error{lines.error()};
      return records::to_result_json(*lines);
    });
    co_return co_await std::move(task);
  };
  t["list_wrapper_presets"] = [](AppContext&, const IpcRequest&, const Args&) -> Reply {
    co_return records::to_result_json(cmd::wrapper_presets());
  };

  // Stored patterns.
  t["list_patterns"] = [](AppContext& c, const IpcRequest&, const Args&) -> Reply {
    // The listing is awaited first; only then is it turned into JSON, on this worker.
    co_return records::to_result_json(co_await c.parser.pattern_store->list());
  };
  t["list_pattern_summaries"] = [](AppContext& c, const IpcRequest&, const Args&) -> Reply {
    co_return records::to_result_json(co_await c.parser.pattern_store->list_summaries());
  };
  t["save_pattern"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto request = a.required<RecK<storage::SavePatternRequest>>("request");
    auto& store = *c.parser.pattern_store;
    auto task = on_pool(c.rt, [&] { return stored_or_error(store.upsert_blocking(request)); });
    co_return co_await std::move(task);
  };
  t["delete_pattern"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto id = a.required<records::UuidK>("id");
    auto& store = *c.parser.pattern_store;
    // A removal has no value to report, hence null on success.
    auto task = on_pool(c.rt, [&] { return null_or_error(store.remove_blocking(id)); });
    co_return co_await std::move(task);
  };
  t["export_pattern"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto id = a.required<records::UuidK>("id");
    auto& store = *c.parser.pattern_store;
    auto task = on_pool(c.rt, [&] { return stored_or_error(store.export_pattern_blocking(id)); });
    co_return co_await std::move(task);
  };
}

}  // namespace brindlex::app
