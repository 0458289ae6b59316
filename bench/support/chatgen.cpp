/*
 * Builds made-up chat histories from a fixed word list. One random generator, seeded by the
 * caller, is passed by reference from the conversation loop down to the sentence builder, so
 * adding, removing or moving a draw changes the text that follows for the same seed. Questions and
 * replies alternate, starting with a question, and one running clock dates them.
 */
#include "chatgen.h"

#include <random>

namespace vellicor::bench {

namespace {

const char* const words[] = {
    "the",
    "model",
    "budget",
    "quarter",
    "report",
    "summary",
    "please",
    "explain",
    "how",
    "why",
    "document",
    "meeting",
    "notes",
    "project",
    "deadline",
    "review",
    "résumé",
    "naïve",
    "café",
    "Zürich",
    "data",
    "table",
    "function",
    "return",
    "value",
    "error",
    "because",
    "which",
    "would",
    "could",
    "\"quoted\"",
    "it's",
    "example",
    "first",
    "second",
    "finally",
    "**important**",
    "`code`",
    "[link](https://example.org)",
    "—",
    "👍",
};

// minWords must be at least 1, because the capital is written to s[0]. A sentence that starts with
// a quote mark, a star or an emoji keeps its first character.
QString sentence(std::mt19937& rng, int minWords, int maxWords) {
    std::uniform_int_distribution<int> count(minWords, maxWords);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
    QString s;
    const int n = count(rng);
    for (int i = 0; i < n; ++i) {
        if (i) s += QLatin1Char(' ');
        s += QString::fromUtf8(words[pick(rng)]);
    }
    s[0] = s[0].toUpper();
    s += QLatin1Char('.');
    return s;
}

QString paragraph(std::mt19937& rng, int sentences) {
    QString p;
    for (int i = 0; i < sentences; ++i) {
        if (i) p += QLatin1Char(' ');
        p += sentence(rng, 6, 18);
    }
    return p;
}

} // namespace

QList<Conversation> generateConversations(int conversationCount, int messagesPerConversation, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> tokens(20, 3000);
    QList<Conversation> list;
    list.reserve(conversationCount);
    // Not reset between conversations, so dates rise through the whole list: with two messages
    // each, the second conversation starts at t + 3 × 37.12.
    double t = 780000000.0;
    for (int c = 0; c < conversationCount; ++c) {
        Conversation conv;
        conv.title = sentence(rng, 3, 8).left(48);
        conv.messages.reserve(messagesPerConversation);
        for (int m = 0; m < messagesPerConversation; ++m) {
            ChatMessage msg;
            t += 37.123456789;
            msg.date = {t};
            if (m % 2 == 0) {
                msg.role = Role::User;
                msg.text = sentence(rng, 5, 40);
                // The image name comes from QUuid, not from rng, so it differs between runs even
                // with the same seed.
                if (percent(rng) < 3)
                    msg.imageFilename =
                        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".png");
            } else {
                msg.role = Role::Assistant;
                if (percent(rng) < 10) {
                    msg.card = AnswerCard{sentence(rng, 3, 7),
                                          paragraph(rng, 2),
                                          {sentence(rng, 5, 12), sentence(rng, 5, 12), sentence(rng, 5, 12)},
                                          {sentence(rng, 4, 10)}};
                } else {
                    // percent gives 0 to 99, so the remainder is 0 to 3: a draw of 7 gives 1 + 3 =
                    // 4 paragraphs. Sentences run from 2 to 5 in the same way.
                    const int paragraphs = 1 + percent(rng) % 4;
                    for (int p = 0; p < paragraphs; ++p) {
                        if (p) msg.text += QStringLiteral("\n\n");
                        msg.text += paragraph(rng, 2 + percent(rng) % 4);
                    }
                }
                // Set before the draw, so a reply without a tool call holds an empty list rather
                // than no value, and the append below has a list to reach.
                msg.toolEvents = QList<ToolEvent>{};
                if (percent(rng) < 15)
                    msg.toolEvents->append({QStringLiteral("call_%1").arg(m),
                                            QStringLiteral("searchDocuments"), QStringLiteral("Completed")});
                msg.inputTokens = tokens(rng);
                msg.outputTokens = tokens(rng);
            }
            conv.messages.append(std::move(msg));
        }
        conv.updatedAt = {t};
        list.append(std::move(conv));
    }
    return list;
}

} // namespace vellicor::bench
