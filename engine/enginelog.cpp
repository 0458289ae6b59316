/*
 * Defines the engine log category, with debug messages off by default.
 */
#include "engine/enginelog.h"

Q_LOGGING_CATEGORY(lcEngine, "vellicor.engine", QtInfoMsg)
