#pragma once
// The compact library's two JSON text forms, written without building the value: exactly
// the text that json_text gives, in either style, for the value of library_shape.h's shape
// that holds the library's texts.

#include "base/json_text.h"
#include "library/compact_library.h"

#include <cstdint>
#include <string>

namespace qm::library {

// What the writer covers: the whole text, or only the flat list's elements, or only the
// tree's root node.
enum class TextPart { Whole, FlatElements, Tree };

// Writes `part` of the library's text in `style` into `out`; `drain`, when given, is
// called whenever `out` has grown past a block, and once at the end.
void write_library_text(const CompactLibrary& library, std::string& out, JsonStyle style,
                        const CompactLibrary::Drain& drain, TextPart part = TextPart::Whole);

// The length of `part` of the answer form's text, measured by writing it a block at a time.
uint64_t measured_answer_length(const CompactLibrary& library, TextPart part);

// The length of what the whole answer text holds besides its two parts.
uint64_t answer_frame_length();

}  // namespace qm::library
