/*
 * Checks how outside input becomes typed values: command lines and environment variables into
 * settings, and JSON bodies into command arguments. It also covers a font cache and the record of
 * system facts. Parsing reports failure through the variant it returns, while argument reading
 * throws an error whose message names the key and the command. The command line tests change the
 * process environment, so each sets or clears the variables it depends on before it parses.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/cli.h"
#include "commands/app_commands.h"
#include "commands/args.h"
#include "records/descriptor.h"
#include "sources/source_records.h"

using namespace brindlex;
using records::Json;

namespace {

// Holds a variable set, or unset for a null value, until the scope ends. The destructor unsets it
// and does not bring back an earlier value. Only the name's pointer is kept, so the name must
// outlive the guard.
struct EnvGuard {
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvGuard() { ::unsetenv(name_); }
  const char* name_;
};

std::variant<app::Cli, app::CliExit> parse(std::vector<const char*> args) {
  // The parser expects argv, whose first element is the program name. The vector is a copy, so the
  // caller's list stays as it was.
  args.insert(args.begin(), "brindlex");
  return app::parse_cli(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, OptionsWinOverEnvironmentWhichWinsOverDefaults) {
  // Clears both variables first, or values from the shell running the tests would pass for
  // defaults.
  EnvGuard a("LOG_LEVEL", nullptr), b("SETTINGS_FILE", nullptr);
  auto plain = std::get<app::Cli>(parse({}));
  EXPECT_EQ(plain.log_level, "warn");
  EXPECT_FALSE(plain.settings_file);
  {
    EnvGuard l("LOG_LEVEL", "debug"), s("SETTINGS_FILE", "rel/x.json");
    auto env = std::get<app::Cli>(parse({}));
    EXPECT_EQ(env.log_level, "debug");
    EXPECT_EQ(env.settings_file, "rel/x.json");
    // The environment guards are still alive here, so "error" has to beat "debug" rather than a
    // default.
    auto opt = std::get<app::Cli>(parse({"--log-level", "error", "--settings-file", "/a b"}));
    EXPECT_EQ(opt.log_level, "error");
    EXPECT_EQ(opt.settings_file, "/a b");
    EXPECT_EQ(app::level_filter(opt.log_level), 1);
  }
  EXPECT_EQ(app::level_filter("trace"), 5);
}

TEST(CommandLine, BadValuesEndWithStatusTwo) {
  EnvGuard a("LOG_LEVEL", nullptr);
  // In turn: a level in the wrong case, an unknown level, an unknown option, an option without its
  // value, and a short form.
  for (auto args : std::vector<std::vector<const char*>>{{"--log-level", "DEBUG"},
                                                         {"--log-level", "verbose"},
                                                         {"--unknown"},
                                                         {"--log-level"},
                                                         {"-l", "warn"}}) {
    auto r = parse(args);
    ASSERT_TRUE(std::holds_alternative<app::CliExit>(r)) << args[0];
    EXPECT_EQ(std::get<app::CliExit>(r).status, 2);
  }
  EnvGuard bad("LOG_LEVEL", "verbose");
  EXPECT_EQ(std::get<app::CliExit>(parse({})).status, 2);
}

TEST(Arguments, ReadInOrderWithTheKeyAndCommandNamed) {
  Json body = *records::parse_json(R"({"tabId": null, "label": "x", "n": 2.5, "port": 70000})");
  commands::Args args("add_tab_marker", body);
  try {
    args.required<records::StringK>("tabId");
    FAIL() << "null accepted for a required text";
  } catch (const commands::ArgError& e) {
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message free.
    EXPECT_EQ(
        e.message.rfind("invalid args `tabId` for command `add_tab_marker`: invalid type: null", 0),
        0u)
        << e.message;
  }
  // A missing key and an explicit null both read as absent when the argument is optional.
  EXPECT_EQ(args.optional<records::StringK>("color"), std::nullopt);
  EXPECT_EQ(args.optional<records::StringK>("tabId"), std::nullopt);
  EXPECT_EQ(args.number("n"), 2.5);
  // 70000 is above 65535, the largest 16-bit value; it must be refused, not wrapped to 4464.
  EXPECT_THROW(args.required<records::UIntK<std::uint16_t>>("port"), commands::ArgError);
  EXPECT_THROW(args.required<records::UIntK<std::uint64_t>>("n"), commands::ArgError);
  // Optional excuses absence, not a wrong type.
  EXPECT_THROW(args.optional<records::BoolK>("label"), commands::ArgError);

  Json raw = "bytes";
  commands::Args raw_args("open_path", raw);
  try {
    raw_args.optional<records::StringK>("path");
    FAIL() << "a raw body counted as absent";
  } catch (const commands::ArgError& e) {
    EXPECT_NE(e.message.find("bytes payload"), std::string::npos);
  }
}

// Every path argument is read as a path: a NUL (the system would act on the
// name cut there) or bytes that are not UTF-8 end the call before the body.
TEST(Arguments, PathsWithANulOrNotUtf8AreRefused) {
  Json body = Json::object();
  // The explicit length keeps what follows the NUL; built from the bare literal, the string would
  // end at .bashrc and be a valid path.
  body["cut"] = std::string("/home/u/.bashrc\0.json", 22);
  body["bytes"] = std::string("/tmp/caf\xe9.log");
  body["fine"] = "/tmp/caf\u00e9 (1).log";
  body["source"] = {{"type", "file"}, {"path", std::string("/var/log/a\0b", 12)}};
  commands::Args args("export_profile", body);
  struct Case {
    const char* key;
    std::string error;  // empty: read
  };
  const std::string nul = "Invalid path: it contains a NUL character";
  for (const Case& c : {Case{"cut", "invalid args `cut` for command `export_profile`: " + nul},
                        Case{"bytes",
                             "invalid args `bytes` for command `export_profile`: "
                             "Invalid path: it is not valid UTF-8"},
                        Case{"fine", ""}}) {
    try {
      auto path = args.required<records::PathK>(c.key);
      EXPECT_TRUE(c.error.empty()) << c.key << " read as " << path;
      EXPECT_EQ(path, body[c.key].get<std::string>());
    } catch (const commands::ArgError& e) {
      // A refusal of `fine` fails here too, since its expected error is empty.
      EXPECT_EQ(e.message, c.error) << c.key;
    }
  }
  // A file source carries its path inside a record: the same check.
  try {
    args.required<records::TaggedK<sources::LogSourceType>>("source");
    FAIL() << "a file source with a NUL in its path was read";
  } catch (const commands::ArgError& e) {
    // The message names the argument `source`, not the `path` field inside it.
    EXPECT_EQ(e.message, "invalid args `source` for command `export_profile`: " + nul);
  }
}

TEST(Fonts, FailedEnumerationAnswersEmptyAndIsNotCached) {
  runtime::Runtime rt(2, 1);
  rt.start();
  int calls = 0;
  // One answer per enumeration, the first a failure. A fourth call would make at() throw.
  std::vector<std::optional<std::vector<platform::FontInfo>>> answers = {
      std::nullopt, std::vector<platform::FontInfo>{{"'A', monospace", "A"}},
      std::vector<platform::FontInfo>{{"'B', monospace", "B"}}};
  commands::FontCache cache([&] { return answers.at(calls++); });
  using Fonts = Result<std::vector<platform::FontInfo>>;
  auto list = [&](bool force) {
    // The coroutine takes its inputs as parameters instead of captures, so its frame does not
    // depend on the lambda object. The references stay valid because block_on waits for the end.
    auto body = [](commands::FontCache& c, runtime::Runtime& r,
                   bool f) -> boost::asio::awaitable<std::optional<Fonts>> {
      co_return co_await c.list(r, f);
    };
    return *rt.block_on(body(cache, rt, force));
  };
  auto first = list(false);
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->empty());
  EXPECT_FALSE(cache.cached());
  auto second = list(false);
  EXPECT_EQ(second->at(0).family, "A");
  auto third = list(false);  // from the cache
  EXPECT_EQ(third->at(0).family, "A");
  // Three listings, two enumerations: the failure was asked again, the success was not.
  EXPECT_EQ(calls, 2);
  auto forced = list(true);
  EXPECT_EQ(forced->at(0).family, "B");
  rt.stop();
}

TEST(SystemFacts, LinuxBuildWithARealRevision) {
  auto info = commands::system_info();
  EXPECT_EQ(info.os, "linux");
  EXPECT_EQ(info.build_commit.size(), 7u);
  // The result is written in the record's own key order, not sorted.
  std::string text = records::write_json(commands::system_info_to_value(info));
  auto v = records::parse_json(text);
  ASSERT_TRUE(v.ok()) << text;
  EXPECT_EQ((*v)["arch"], info.arch);
  // Compared as text, so key order counts as well as the values.
  EXPECT_EQ(text, records::to_compact(info));
}

}  // namespace
