#pragma once
// What the build tool that embeds the front end and the shell that serves it
// agree on: the content type of a file by its extension, which files are pages
// and scripts, and the script hashes of the page policy.
//
// This file and its .cpp use only the standard library and libsodium, so that
// tools/embed-assets compiles them as they are.

#include <string>
#include <string_view>
#include <vector>

namespace brindlex::platform {

// "text/javascript; charset=utf-8" ... by the file's extension;
// "application/octet-stream" for one we do not know.
std::string content_type_for(std::string_view file_name);

// A page is served with the policy header: its name ends in ".html".
bool is_page_path(std::string_view path);
// Every script file's hash is in the policy: its name ends in ".js".
bool is_script_path(std::string_view path);

// The policy's source form of a script: "'sha256-" + the standard base64 of
// the SHA-256 of `bytes` + "'".
std::string script_hash(std::string_view bytes);

// The text of every inline script of a page (a script element without a src
// attribute), in document order, exactly as the browser hashes it: the bytes
// between the tags, with CR LF and lone CR read as LF like the HTML parser
// does. Scripts inside comments are not scripts.
std::vector<std::string> inline_scripts(std::string_view html);

// script_hash() of every inline script of `html`.
std::vector<std::string> inline_script_hashes(std::string_view html);

}  // namespace brindlex::platform
