#pragma once

// The QApplication of a sheets test program: made (offscreen) before the
// first test of the program runs and kept until the program ends. Linking
// this file is enough; QtTestAppLinked() only keeps the linker from
// dropping it.
void QtTestAppLinked();
