#ifndef NMSORT_TESTS_TESTSETTINGS_H
#define NMSORT_TESTS_TESTSETTINGS_H

// Included by every Qt test program (once, in its one source file): the windows it makes keep
// their settings (QSettings) in the tests' own folder, never in the person's, from before main
// on; and the program starts from none, whatever an earlier run of it left.

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>

// Test mode from static initialisation, before any window or settings exist.
inline const bool kTestSettingsMode = (QStandardPaths::setTestModeEnabled(true), true);

// As the application starts: the settings an earlier run left are forgotten.
static void startWithoutSettings() {
    QStandardPaths::setTestModeEnabled(true);
    QSettings().clear();
}

Q_COREAPP_STARTUP_FUNCTION(startWithoutSettings)

#endif
