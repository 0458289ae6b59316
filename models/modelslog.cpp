/*
 * Defines the logging category lcModels, with info as its lowest default level.
 */
#include "models/modelslog.h"

Q_LOGGING_CATEGORY(lcModels, "vellicor.models", QtInfoMsg)
