/*
 * Sounds the console's alert beep through QApplication::beep.
 */
#include "console/Beeper.h"

#include <QApplication>

void SystemBeeper::Beep() { QApplication::beep(); }
