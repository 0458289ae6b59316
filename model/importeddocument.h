#pragma once

#include "platform/timestamp.h"

#include <QString>
#include <QUuid>

namespace vellicor {

// One imported document. Its id is also the identifier of its search-index entry. The record
// lives here, below the library, because the document search tool reads it too.
struct ImportedDocument {
    QUuid id;
    QString name;     // the picked file's name, as the user knows it
    QString filename; // the stored copy's name inside the documents folder
    Timestamp addedAt;

    bool operator==(const ImportedDocument&) const = default;
};

} // namespace vellicor
