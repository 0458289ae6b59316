#pragma once

#include <QLoggingCategory>

// Everything the engine client and its launcher log. Prompt and reply texts never go above debug.
Q_DECLARE_LOGGING_CATEGORY(lcEngine)
