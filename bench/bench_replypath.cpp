// The reply path's own costs: one streamed snapshot in the store and its list models, building
// the prompt of a long conversation, and send() up to the job's first request to the model.

#include "chatgen.h"
#include "core/chatfile.h"
#include "core/chatstore.h"
#include "platform/storage/filestore.h"

#include <benchmark/benchmark.h>

#include <QAbstractListModel>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

using namespace vellicor;

namespace {

QString benchRoot;

// Answers at once; records when the first request of a reply arrives.
class InstantSession : public LanguageModelSession {
public:
    // The pointer leads to a field of the model that makes the session. The session doesn't own
    // it, so the model has to outlive the sessions it hands out.
    explicit InstantSession(std::chrono::steady_clock::time_point* firstRequest)
        : m_firstRequest(firstRequest) {}
    // A QCoro task starts running when it is called, and nothing here awaits, so the time is taken
    // and the single snapshot delivered before the call returns.
    QCoro::Task<void> streamResponse(Prompt, GenerationOptions, SnapshotHandler onSnapshot) override {
        *m_firstRequest = std::chrono::steady_clock::now();
        onSnapshot({QStringLiteral("OK")});
        co_return;
    }
    // Stamps the same clock, so a reply whose first request asks for structured content is timed
    // as well as one that streams.
    QCoro::Task<GeneratedContent> respond(Prompt, GenerationSchema, bool, GenerationOptions) override {
        *m_firstRequest = std::chrono::steady_clock::now();
        co_return GeneratedContent{};
    }
    void cancel() override {}
    Transcript transcript() const override { return {}; }
    Usage usage() const override { return {}; }

private:
    std::chrono::steady_clock::time_point* m_firstRequest;
};

class InstantModel : public SystemLanguageModel {
public:
    std::chrono::steady_clock::time_point firstRequest;
    ModelAvailability availability() override { return ModelAvailability::Available; }
    qint64 contextSize() const override { return 8192; }
    // Four UTF-16 units count as one token, rounded down: 9 give 2, and 3 give 0.
    QCoro::Task<qint64> tokenCount(QString text) override { co_return text.size() / 4; }
    std::unique_ptr<LanguageModelSession> makeSession(QList<ToolPtr>, QString) override {
        return std::make_unique<InstantSession>(&firstRequest);
    }
};

// Stands in for a view: reads the changed row's roles, as a delegate would.
class RowReader : public QObject {
public:
    // Reads only the first row of the changed range, in the roles the signal names. The connection
    // ends with this object. On one thread the slot runs inside the emit, so its reads count
    // towards the call that changed the row.
    explicit RowReader(QAbstractItemModel* model) {
        connect(model, &QAbstractItemModel::dataChanged, this,
                [model](const QModelIndex& from, const QModelIndex&, const QList<int>& roles) {
                    for (int role : roles)
                        benchmark::DoNotOptimize(model->data(from, role));
                });
    }
};

// 1,000 conversations; the selected one has `messages` messages and ends with an empty reply.
struct History {
    // Members are destroyed in reverse order, so the store goes first, while its model and folder
    // still exist.
    QTemporaryDir dir;
    InstantModel model;
    std::unique_ptr<ChatStore> store;
    QUuid conversationID;
    QUuid replyID;

    explicit History(int messages, int conversations = 1000) {
        QList<Conversation> list = bench::generateConversations(conversations - 1, 20);
        Conversation big = bench::generateConversations(1, messages, 7).first();
        // conversationID below is whatever the store selects after loading, so the long
        // conversation has to be the one it picks. This date and the place at the front set it
        // apart from the rest.
        big.updatedAt = {1e9};
        list.prepend(big);
        const QString folder = dir.path() + QStringLiteral("/Vellicor");
        (void)filestore::createFolder(folder);
        // The file must be in place before the store is constructed, because the constructor loads
        // it.
        const std::string bytes = chatfile::encode(list);
        (void)filestore::writeAtomically(folder + QStringLiteral("/conversations.json"),
                                         QByteArrayView(bytes.data(), qsizetype(bytes.size())));
        store = std::make_unique<ChatStore>(&model, folder);
        conversationID = *store->selectedID();
        ChatMessage reply;
        reply.role = Role::Assistant;
        reply.text = QStringLiteral("x"); // not empty: loading and stop keep it
        replyID = reply.id;
        // Added after loading, so the reply is in the store but not in the file written above: 10
        // generated messages make 11 here.
        store->appendMessage(reply, conversationID);
    }
};

void BM_Snapshot(benchmark::State& state) {
    History h(int(state.range(0)));
    RowReader messages(h.store->messageModel());
    RowReader conversations(h.store->conversationModel());
    Transcript transcript;
    transcript.entries.append({TranscriptEntry::Kind::ToolCalls,
                               {},
                               {{QStringLiteral("c1"), QStringLiteral("currentDate"), {}}},
                               {},
                               {}});
    const QString base = QString(1500, u'w');
    // The counter makes each snapshot's text differ from the last: 1,500 letters and "0", then
    // "1", and so on. The transcript stays the same throughout.
    int i = 0;
    for (auto _ : state) {
        // One snapshot as the job applies it: the reply's text, then its tool events.
        h.store->setReplyText(h.replyID, h.conversationID, base + QString::number(i++));
        h.store->updateToolEvents(h.replyID, h.conversationID, transcript);
    }
}
BENCHMARK(BM_Snapshot)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_BuildPrompt(benchmark::State& state) {
    // Nine short conversations and the long one. Only the long one's size varies between runs.
    History h(int(state.range(0)), 10);
    for (auto _ : state)
        benchmark::DoNotOptimize(h.store->buildPrompt(h.conversationID, h.replyID, 9000));
}
BENCHMARK(BM_BuildPrompt)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_SendToFirstRequest(benchmark::State& state) {
    // Here the number of conversations varies, while the selected one is generated with 100
    // messages in both runs.
    History h(100, int(state.range(0)));
    for (auto _ : state) {
        h.store->setDraft(QStringLiteral("What does the report say about the budget?"));
        const auto start = std::chrono::steady_clock::now();
        h.store->send(); // the instant model answers without suspending
        // Valid only because the request is made before send() returns. If it came later,
        // firstRequest would still hold an older time.
        state.SetIterationTime(std::chrono::duration<double>(h.model.firstRequest - start).count());
        // The reported time comes from SetIterationTime alone. The pause keeps the reselecting out
        // of the CPU column.
        state.PauseTiming();
        h.store->newConversation();
        // Goes back to the long conversation, so the next send starts from the same selection.
        h.store->selectConversation(h.conversationID);
        state.ResumeTiming();
    }
    state.counters["conversations"] = double(state.range(0));
}
// With a fixed count the function runs once per size. Without one, the library repeats it with
// growing counts and builds a new History each time.
BENCHMARK(BM_SendToFirstRequest)
    ->Arg(10)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
