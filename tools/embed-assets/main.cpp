// embed-assets: compiles a built front end into the program.
//
//   embed-assets --input frontend/build --output frontend_assets.cpp
//                --function embedded_frontend [--namespace brindlex::platform]
//                [--page /index.html ...] [--depfile frontend_assets.d]
//
// Reads every regular file under the input folder, compresses each distinct
// content once with Brotli (equal files share one stored stream), computes the
// script hashes of the page policy (every ".js" file, and every inline script
// of every page) and writes a C++ source defining
//   const brindlex::platform::EmbeddedAssets& <namespace>::<function>();
// with the files sorted by path. A --page key that the build did not write is
// served by the root page "/index.html" (the front end is one page shell whose
// script renders the route). The output is rewritten only when it changes;
// the depfile lists every file and folder read, so the build reruns the tool
// when the front end is rebuilt.

#include <brotli/encode.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/asset_rules.h"

namespace fs = std::filesystem;
using brindlex::platform::content_type_for;
using brindlex::platform::inline_script_hashes;
using brindlex::platform::is_page_path;
using brindlex::platform::is_script_path;
using brindlex::platform::script_hash;

namespace {

struct Options {
  fs::path input, output, depfile;
  std::string function, ns = "brindlex::platform";
  std::vector<std::string> pages;
};

struct File {
  std::string key;
  std::size_t blob;  // index into the distinct contents
  std::vector<std::string> page_hashes;
};

[[noreturn]] void fail(const std::string& text) {
  std::cerr << "embed-assets: " << text << "\n";
  std::exit(1);
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    std::string v = argv[++i];
    if (a == "--input")
      o.input = v;
    else if (a == "--output")
      o.output = v;
    else if (a == "--depfile")
      o.depfile = v;
    else if (a == "--function")
      o.function = v;
    else if (a == "--namespace")
      o.ns = v;
    else if (a == "--page")
      o.pages.push_back(v);
    else
      return std::nullopt;
  }
  if (o.input.empty() || o.output.empty() || o.function.empty()) return std::nullopt;
  return o;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool is_text(const std::string& content_type) {
  return content_type.rfind("text/", 0) == 0 || content_type.find("json") != std::string::npos ||
         content_type.find("svg") != std::string::npos;
}

std::string compress(const std::string& bytes, bool text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  int window = BROTLI_MAX_WINDOW_BITS;
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, window,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    fail("Brotli compression failed");
  out.resize(size);
  return out;
}

// One byte inside a C string literal: printable ASCII as it is, everything
// else as a three-digit octal escape (which never swallows the next character).
void append_escaped(std::string& out, unsigned char c) {
  if (c == '"' || c == '\\' || c == '?') {
    out += '\\';
    out += static_cast<char>(c);
  } else if (c >= 0x20 && c < 0x7f) {
    out += static_cast<char>(c);
  } else {
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\%03o", c);
    out += buf;
  }
}

std::string literal(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) append_escaped(out, c);
  return out;
}

// The stored bytes as adjacent string literals of bounded line length.
void write_blob(std::ostream& out, std::string_view bytes) {
  std::string line;
  for (unsigned char c : bytes) {
    append_escaped(line, c);
    if (line.size() >= 96) {
      out << "    \"" << line << "\"\n";
      line.clear();
    }
  }
  if (!line.empty() || bytes.empty()) out << "    \"" << line << "\"\n";
}

std::string depfile_path(const fs::path& p) {
  std::string out;
  for (char c : p.string()) {
    if (c == ' ' || c == '#' || c == '\\') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

void write_if_changed(const fs::path& path, const std::string& text) {
  std::error_code ec;
  if (fs::exists(path, ec) && read_file(path) == text) return;
  fs::create_directories(path.parent_path(), ec);
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, path, ec);
  if (ec) fail("cannot write " + path.string() + ": " + ec.message());
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options)
    fail(
        "usage: embed-assets --input <folder> --output <file.cpp> --function <name> "
        "[--namespace <ns>] [--page <key>]... [--depfile <file>]");
  const Options& o = *options;

  std::error_code ec;
  if (!fs::is_directory(o.input, ec))
    fail("no front-end build at " + o.input.string() +
         ": build the front end first (cd frontend && npm ci && npm run build; scripts/build "
         "does it before the program)");
  const fs::path root = fs::canonical(o.input);

  // Every regular file, sorted by key; equal contents stored once.
  std::map<std::string, fs::path> found;
  std::vector<fs::path> folders{root};
  for (fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink),
       end;
       it != end; ++it) {
    if (it->is_directory()) {
      folders.push_back(it->path());
      continue;
    }
    if (!it->is_regular_file()) continue;
    found.emplace("/" + it->path().lexically_relative(root).generic_string(), it->path());
  }
  if (found.empty()) fail("the front-end build at " + root.string() + " holds no files");

  std::vector<std::string> contents;
  std::map<std::string, std::size_t> blob_of;
  std::map<std::string, File> files;
  std::vector<std::string> script_hashes;
  for (const auto& [key, path] : found) {
    std::string bytes = read_file(path);
    File f{key, 0, {}};
    if (is_page_path(key)) f.page_hashes = inline_script_hashes(bytes);
    if (is_script_path(key)) script_hashes.push_back(script_hash(bytes));
    auto [it, fresh] = blob_of.emplace(bytes, contents.size());
    if (fresh) contents.push_back(std::move(bytes));
    f.blob = it->second;
    files.emplace(key, std::move(f));
  }
  for (const auto& page : o.pages) {
    if (files.count(page)) continue;
    auto shell = files.find("/index.html");
    if (shell == files.end())
      fail("the front-end build at " + root.string() +
           " has no index.html: run npm run build in frontend/");
    File alias = shell->second;
    alias.key = page;
    files.emplace(page, std::move(alias));
  }

  std::size_t plain_total = 0, stored_total = 0;
  std::ostringstream out;
  out << "// Generated by embed-assets from the front-end build; do not edit.\n"
         "#include \"platform/assets.h\"\n\n"
         "namespace {\n\n";
  std::vector<std::size_t> stored_size(contents.size());
  for (std::size_t i = 0; i < contents.size(); ++i) {
    // The content type of the first file with this content decides the mode.
    std::string type;
    for (const auto& [key, f] : files)
      if (f.blob == i) {
        type = content_type_for(key);
        break;
      }
    std::string packed = compress(contents[i], is_text(type));
    stored_size[i] = packed.size();
    plain_total += contents[i].size();
    stored_total += packed.size();
    out << "const char blob_" << i << "[] =\n";
    write_blob(out, packed);
    out << "    ;\n";
  }
  std::size_t n = 0;
  for (const auto& [key, f] : files) {
    if (!f.page_hashes.empty()) {
      out << "const char* const page_hashes_" << n << "[] = {";
      for (const auto& h : f.page_hashes) out << "\"" << literal(h) << "\", ";
      out << "};\n";
    }
    ++n;
  }
  out << "\nconst brindlex::platform::EmbeddedAsset assets[] = {\n";
  n = 0;
  for (const auto& [key, f] : files) {
    out << "    {\"" << literal(key) << "\", \"" << literal(content_type_for(key)) << "\", blob_"
        << f.blob << ", " << stored_size[f.blob] << ", " << contents[f.blob].size() << ", ";
    if (f.page_hashes.empty())
      out << "nullptr, 0},\n";
    else
      out << "page_hashes_" << n << ", " << f.page_hashes.size() << "},\n";
    ++n;
  }
  out << "};\n\n";
  if (!script_hashes.empty()) {
    out << "const char* const script_hashes[] = {\n";
    for (const auto& h : script_hashes) out << "    \"" << literal(h) << "\",\n";
    out << "};\n\n";
  }
  out << "}  // namespace\n\n"
      << "namespace " << o.ns << " {\n\n"
      << "const brindlex::platform::EmbeddedAssets& " << o.function << "() {\n"
      << "  static const brindlex::platform::EmbeddedAssets table{assets, " << files.size() << ", "
      << (script_hashes.empty() ? "nullptr" : "script_hashes") << ", " << script_hashes.size()
      << "};\n"
      << "  return table;\n"
      << "}\n\n"
      << "}  // namespace " << o.ns << "\n";
  write_if_changed(o.output, out.str());

  if (!o.depfile.empty()) {
    std::string dep = depfile_path(fs::absolute(o.output)) + ":";
    for (const auto& [key, path] : found) dep += " \\\n  " + depfile_path(path);
    for (const auto& folder : folders) dep += " \\\n  " + depfile_path(folder);
    write_if_changed(o.depfile, dep + "\n");
  }
  std::cout << "embed-assets: " << files.size() << " paths, " << contents.size() << " files, "
            << plain_total << " bytes stored as " << stored_total << " (" << root.string() << ")\n";
  return 0;
}
