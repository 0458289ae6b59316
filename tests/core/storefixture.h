#pragma once

#include "core/chatfile.h"
#include "core/chatstore.h"

#include "scriptedmodel.h"
#include "testrecords.h"
#include "testsupport.h"

#include <QSignalSpy>

#include <memory>

// A chat store over a scripted model in a fresh data folder, optionally started from a chat
// file holding the given conversations, with a count of the chat file's writes.
struct StoreFixture {
    TempDataFolder folder;
    vellicor::testing::ScriptedModel model;
    std::unique_ptr<vellicor::ChatStore> store;
    std::unique_ptr<QSignalSpy> writes;

    explicit StoreFixture(const QList<vellicor::Conversation>& initial = {}) {
        if (!initial.isEmpty())
            folder.write(QStringLiteral("conversations.json"),
                         QByteArray::fromStdString(vellicor::chatfile::encode(initial)));
        store = std::make_unique<vellicor::ChatStore>(&model, folder.appFolder());
        writes = std::make_unique<QSignalSpy>(store.get(), &vellicor::ChatStore::chatFileWritten);
    }
    // The chat file as the writer left it, once every pending save is done.
    [[nodiscard]] QList<vellicor::Conversation> onDisk() const {
        store->waitForSaves();
        return vellicor::chatfile::decode(folder.read(QStringLiteral("conversations.json")).toStdString())
            .value_or(QList<vellicor::Conversation>{});
    }
};
