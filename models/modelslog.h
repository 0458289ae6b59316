#pragma once

#include <QLoggingCategory>

// Everything model setup logs: the Models folder, imports and downloads. Never a URL's query.
Q_DECLARE_LOGGING_CATEGORY(lcModels)
