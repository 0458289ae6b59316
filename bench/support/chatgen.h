#pragma once

#include "core/records.h"

#include <QList>

namespace vellicor::bench {

// A history that looks like real use: user questions and longer Markdown replies, some with
// answer cards, tool events and token counts, some non-ASCII text, quotes and line breaks.
QList<Conversation> generateConversations(int conversationCount, int messagesPerConversation,
                                          unsigned seed = 42);

} // namespace vellicor::bench
