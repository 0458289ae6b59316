/*
 * Builds a fixed dark palette, so that tests can check colours without depending on the desktop's
 * own scheme. Light text goes on dark backgrounds, and text that is disabled or a placeholder gets
 * a dimmer grey.
 */
#pragma once

#include <QColor>
#include <QPalette>

namespace vellicor::testing {

// A palette like the one a dark desktop colour scheme gives the application.
inline QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2a, 0x2b, 0x2f));
    p.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe9));
    p.setColor(QPalette::Base, QColor(0x1c, 0x1d, 0x20));
    p.setColor(QPalette::AlternateBase, QColor(0x25, 0x26, 0x2a));
    p.setColor(QPalette::Text, QColor(0xe6, 0xe6, 0xe9));
    p.setColor(QPalette::Button, QColor(0x33, 0x34, 0x39));
    p.setColor(QPalette::ButtonText, QColor(0xe6, 0xe6, 0xe9));
    p.setColor(QPalette::Highlight, QColor(0x5b, 0x95, 0xf0));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0x33, 0x34, 0x39));
    p.setColor(QPalette::ToolTipText, QColor(0xe6, 0xe6, 0xe9));
    p.setColor(QPalette::Link, QColor(0x6c, 0xa8, 0xff));
    p.setColor(QPalette::LinkVisited, QColor(0xb0, 0x8c, 0xff));
    p.setColor(QPalette::PlaceholderText, QColor(0x8a, 0x8b, 0x90));
    // setColor() without a group writes the active, inactive and disabled groups alike. The
    // disabled greys therefore have to come after the general colours, which would otherwise
    // overwrite them.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x70, 0x71, 0x76));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x70, 0x71, 0x76));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x70, 0x71, 0x76));
    return p;
}

} // namespace vellicor::testing
