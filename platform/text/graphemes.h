#pragma once

#include <QString>

// Lengths and cuts of user-visible text, counted in extended grapheme clusters (ICU).
namespace vellicor::text {

[[nodiscard]] qsizetype graphemeCount(QStringView s);

// The first n user-perceived characters of s (all of s when it has fewer).
[[nodiscard]] QString firstGraphemes(QStringView s, qsizetype n);

// The last n user-perceived characters of s (all of s when it has fewer).
[[nodiscard]] QString lastGraphemes(QStringView s, qsizetype n);

// Code-unit offset where the grapheme with index n begins (s.size() when n is past the end).
[[nodiscard]] qsizetype graphemeOffset(QStringView s, qsizetype n);

// Code-unit offset of the grapheme n clusters before the one holding code unit pos (0 when fewer
// precede it). Walks only the text before pos.
[[nodiscard]] qsizetype graphemeOffsetBefore(QStringView s, qsizetype pos, qsizetype n);

} // namespace vellicor::text
