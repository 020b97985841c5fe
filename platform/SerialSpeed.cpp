/*
 * Sets and reads any bit rate through the Linux termios2 ioctls, which carry the rate as a plain
 * number instead of a B constant.
 */
#include "platform/SerialSpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace platform {

bool SetCustomSerialSpeed(int fd, int baud) {
  struct termios2 settings {};
  if (::ioctl(fd, TCGETS2, &settings) != 0) return false;
  settings.c_cflag &= ~CBAUD;
  settings.c_cflag |= BOTHER;
  // A zero input speed field tells the driver to use the output rate for input as well; c_ispeed
  // is set to the same value too.
  settings.c_cflag &= ~(CBAUD << IBSHIFT);  // input speed follows the output speed
  settings.c_ispeed = static_cast<speed_t>(baud);
  settings.c_ospeed = static_cast<speed_t>(baud);
  return ::ioctl(fd, TCSETS2, &settings) == 0;
}

int SerialOutputSpeed(int fd) {
  struct termios2 settings {};
  if (::ioctl(fd, TCGETS2, &settings) != 0) return -1;
  return static_cast<int>(settings.c_ospeed);
}

}  // namespace platform
