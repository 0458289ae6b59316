#pragma once

#include <QString>
#include <QStringView>

#include <vector>

namespace vellicor::bidi {

// Keeps the direction controls that a text carries (embeddings, overrides, isolates) inside
// the line they are in: each line ends with the closers of whatever it left open, and closers
// with nothing to close are dropped. Fed piece by piece, as a line may come in several runs.
class LineCloser {
public:
    // The piece with unmatched closers dropped and line breaks ('\n', U+2028, U+2029) preceded
    // by the closers the line needs.
    [[nodiscard]] QString feed(QStringView piece);
    // The closers the current line still needs; the next piece starts a new line.
    [[nodiscard]] QString endLine();

private:
    std::vector<char16_t> m_open; // opening controls, innermost last
};

// Text from outside (a title, a message line) for a place where other text follows on the same
// line: its controls closed at every line end, and the whole in a first-strong isolate when it
// carries any direction control, so it cannot turn the text around it.
[[nodiscard]] QString isolated(QStringView text);

[[nodiscard]] bool hasDirectionControls(QStringView text);

} // namespace vellicor::bidi
