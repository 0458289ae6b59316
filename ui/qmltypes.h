/*
 * Registers C++ classes with QML without any change to their own headers. Each gadget struct is an
 * empty carrier: QML_FOREIGN points the registration at the real class and QML_NAMED_ELEMENT gives
 * the name QML uses. Types marked uncreatable can be named and used from QML but have to be made
 * in C++. The two QObject classes at the end carry only enum values.
 */
#pragma once

// The core's types as QML sees them. The core knows nothing of QML; the window's module names
// them here.

#include "core/chatexporter.h"
#include "core/chatstore.h"
#include "core/conversationactions.h"
#include "core/conversationlistmodel.h"
#include "core/conversationsearch.h"
#include "core/messageactions.h"
#include "core/messagelistmodel.h"
#include "core/pastedtexts.h"
#include "core/records.h"
#include "documents/documentlibrary.h"
#include "model/languagemodel.h"
#include "models/modeldownload.h"
#include "models/modelimport.h"
#include "models/modellibrary.h"
#include "models/modelsetup.h"

#include <QtQml/qqml.h>

namespace vellicor::qml {

// QML gets its instance from outside, as the store property that loadMainWindow sets. The text in
// QML_UNCREATABLE is the error QML reports when a document tries to create one.
struct ChatStoreType {
    Q_GADGET
    QML_FOREIGN(vellicor::ChatStore)
    QML_NAMED_ELEMENT(ChatStore)
    QML_UNCREATABLE("The application creates the one chat store.")
};

struct ConversationListModelType {
    Q_GADGET
    QML_FOREIGN(vellicor::ConversationListModel)
    QML_NAMED_ELEMENT(ConversationListModel)
    QML_UNCREATABLE("Owned by the chat store.")
};

struct MessageListModelType {
    Q_GADGET
    QML_FOREIGN(vellicor::MessageListModel)
    QML_NAMED_ELEMENT(MessageListModel)
    QML_UNCREATABLE("Owned by the chat store.")
};

// PasteRouter's target property has this type, so QML has to know it to pass one on.
struct PastedTextsType {
    Q_GADGET
    QML_FOREIGN(vellicor::PastedTexts)
    QML_NAMED_ELEMENT(PastedTexts)
    QML_UNCREATABLE("Owned by the chat store.")
};

// Without QML_UNCREATABLE a QML document may declare its own instance, which works only as long as
// the class can be default constructed.
struct ConversationSearchType {
    Q_GADGET
    QML_FOREIGN(vellicor::ConversationSearch)
    QML_NAMED_ELEMENT(ConversationSearch)
};

struct ConversationActionsType {
    Q_GADGET
    QML_FOREIGN(vellicor::ConversationActions)
    QML_NAMED_ELEMENT(ConversationActions)
};

struct MessageActionsType {
    Q_GADGET
    QML_FOREIGN(vellicor::MessageActions)
    QML_NAMED_ELEMENT(MessageActions)
};

struct ChatExporterType {
    Q_GADGET
    QML_FOREIGN(vellicor::ChatExporter)
    QML_NAMED_ELEMENT(ChatExporter)
};

struct DocumentLibraryType {
    Q_GADGET
    QML_FOREIGN(vellicor::DocumentLibrary)
    QML_NAMED_ELEMENT(DocumentLibrary)
    QML_UNCREATABLE("Owned by the chat store.")
};

// The namespace vellicor::models does not show in QML: these names share one flat set with the
// core's, so each must be unique in the module.
struct ModelSetupType {
    Q_GADGET
    QML_FOREIGN(vellicor::models::ModelSetup)
    QML_NAMED_ELEMENT(ModelSetup)
    QML_UNCREATABLE("The application creates the one model setup.")
};

struct ModelLibraryType {
    Q_GADGET
    QML_FOREIGN(vellicor::models::ModelLibrary)
    QML_NAMED_ELEMENT(ModelLibrary)
    QML_UNCREATABLE("Owned by the model setup.")
};

struct ModelImportType {
    Q_GADGET
    QML_FOREIGN(vellicor::models::ModelImport)
    QML_NAMED_ELEMENT(ModelImport)
    QML_UNCREATABLE("Owned by the model setup.")
};

struct ModelDownloadType {
    Q_GADGET
    QML_FOREIGN(vellicor::models::ModelDownload)
    QML_NAMED_ELEMENT(ModelDownload)
    QML_UNCREATABLE("Owned by the model setup.")
};

// The core's enums under names QML can reach. (This Qt cannot name a foreign namespace's enums,
// so they are mirrored here value for value.)
class RecordsType : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Records)
    QML_UNCREATABLE("Enumerations only.")
public:
    // Two core enums share this one, so a number from Role may equal one from ReplyStyle. Compare
    // a role only with User or Assistant, and a style only with Chat or Structured. A value added
    // to either core enum reaches QML only once it is added here as well.
    enum Value {
        User = int(vellicor::Role::User),
        Assistant = int(vellicor::Role::Assistant),
        Chat = int(vellicor::ReplyStyle::Chat),
        Structured = int(vellicor::ReplyStyle::Structured),
    };
    Q_ENUM(Value)
};

class AvailabilityType : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Availability)
    QML_UNCREATABLE("Enumerations only.")
public:
    // The casts take each number from the core, so renumbering ModelAvailability needs no change
    // here, while a new state does.
    enum Value {
        Available = int(vellicor::ModelAvailability::Available),
        DeviceNotEligible = int(vellicor::ModelAvailability::DeviceNotEligible),
        ModelNotEnabled = int(vellicor::ModelAvailability::ModelNotEnabled),
        ModelNotReady = int(vellicor::ModelAvailability::ModelNotReady),
        Unavailable = int(vellicor::ModelAvailability::Unavailable),
    };
    Q_ENUM(Value)
};

} // namespace vellicor::qml
