#pragma once
// Removal of terminal control sequences (colours, cursor moves, window
// titles) from sample lines.

#include <string>
#include <string_view>

namespace brindlex::log_store {

// Drops CSI sequences (ESC "[" … up to a final byte 0x40–0x7E) and OSC
// sequences (ESC "]" … up to BEL or ESC "\"); an unterminated sequence runs to
// the end of the text. Any other ESC is kept. Everything else is copied.
std::string strip_ansi(std::string_view text);

}  // namespace brindlex::log_store
