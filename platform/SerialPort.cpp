/*
 * Drives one serial device through a non-blocking descriptor plus an eventfd that ends waits. Open
 * takes the device exclusively and only then makes the eventfd. Configure sets raw line settings
 * and hands rates with no B constant to SetCustomSerialSpeed. Read and WriteAll poll the device
 * and the eventfd together, so one Cancel wakes both threads. Close gives up exclusive use and
 * both descriptors.
 */
#include "platform/SerialPort.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/Paths.h"
#include "platform/SerialSpeed.h"

namespace platform {
namespace {

struct StandardSpeed {
  int baud;
  speed_t constant;
};

// Rates in this table are set with cfsetispeed and cfsetospeed; any other rate, such as 250000,
// goes to SetCustomSerialSpeed after tcsetattr.
constexpr StandardSpeed kStandardSpeeds[] = {
    {50, B50},       {75, B75},       {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},     {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
};

bool StandardSpeedOf(int baud, speed_t& constant) {
  for (const StandardSpeed& speed : kStandardSpeeds) {
    if (speed.baud == baud) {
      constant = speed.constant;
      return true;
    }
  }
  return false;
}

SerialOpenResult ResultOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return SerialOpenResult::kNotFound;
    case EBUSY:
    case EWOULDBLOCK:
      return SerialOpenResult::kInUse;
    default:
      return SerialOpenResult::kFailed;
  }
}

// Waits for `events` on fd or for the cancel descriptor. Returns the revents
// of fd, 0 after a time-out or a cancel, -1 on a failed poll.
int WaitFor(int fd, short events, int cancelFd, int timeoutMs) {
  pollfd fds[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // A readable cancel descriptor wins over ready device data, so a Cancel ends the wait even
    // while input is pending.
    if (n == 0 || fds[1].revents != 0) return 0;
    return fds[0].revents;
  }
}

}  // namespace

std::string SerialDevicePath(int comPort) {
  if (comPort < 1) return "";
  // lstat is used so that a link counts as present even when its target is missing. With no entry,
  // COM3 maps to "/dev/ttyS2".
  const std::string linked = HomeDir() + "dev/COM" + std::to_string(comPort);
  struct stat st {};
  if (::lstat(linked.c_str(), &st) == 0) return linked;
  return "/dev/ttyS" + std::to_string(comPort - 1);
}

SerialPort::~SerialPort() { Close(); }

SerialOpenResult SerialPort::Open(const std::string& path) {
  Close();
  // With O_NONBLOCK, read and write return EAGAIN instead of blocking, and all waiting is done by
  // poll in WaitFor.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ResultOfErrno(errno);
  struct stat st {};
  SerialOpenResult result = SerialOpenResult::kOk;
  if (::fstat(fd, &st) != 0) {
    result = SerialOpenResult::kFailed;
  } else if (!S_ISCHR(st.st_mode) || !::isatty(fd)) {
    // Sets errno to ENOTTY so the caller can tell a non-terminal file apart from a failing system
    // call.
    errno = ENOTTY;
    result = SerialOpenResult::kFailed;
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // LOCK_NB makes flock fail with EWOULDBLOCK when another opener holds the lock; that errno is
    // mapped to EBUSY so the result is kInUse.
    result = ResultOfErrno(errno == EWOULDBLOCK ? EBUSY : errno);
  } else if (::ioctl(fd, TIOCEXCL) != 0) {
    result = SerialOpenResult::kFailed;
  }
  if (result == SerialOpenResult::kOk) {
    cancelFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cancelFd_ < 0) result = SerialOpenResult::kFailed;
  }
  if (result != SerialOpenResult::kOk) {
    // close may change errno, so the cause of the first failure is saved and restored for the
    // caller.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return result;
  }
  // fd_ is set only on success, so the port stays closed after any failed step.
  fd_ = fd;
  return SerialOpenResult::kOk;
}

bool SerialPort::Configure(int baud) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  termios settings {};
  if (::tcgetattr(fd_, &settings) != 0) return false;
  ::cfmakeraw(&settings);
  settings.c_cflag &= ~(CSIZE | PARENB | CRTSCTS);
  // CSTOPB selects two stop bits, and CLOCAL makes the port ignore modem status lines.
  settings.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD;
  settings.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
  // With VMIN and VTIME both 0, read returns at once with whatever data is there; timeouts come
  // only from poll.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  speed_t constant = B0;
  const bool standard = StandardSpeedOf(baud, constant);
  if (standard && (::cfsetispeed(&settings, constant) != 0 ||
                   ::cfsetospeed(&settings, constant) != 0)) {
    return false;
  }
  // The custom rate is applied after tcsetattr because these settings still hold the speed read
  // before, which would otherwise overwrite it.
  if (::tcsetattr(fd_, TCSANOW, &settings) != 0) return false;
  if (!standard && !SetCustomSerialSpeed(fd_, baud)) return false;
  // Devices without modem lines (a pseudo-terminal) refuse this; that is fine.
  int lines = TIOCM_DTR | TIOCM_RTS;
  (void)::ioctl(fd_, TIOCMBIC, &lines);
  return true;
}

void SerialPort::Purge() {
  if (fd_ >= 0) ::tcflush(fd_, TCIOFLUSH);
}

int SerialPort::OutputSpeed() const { return fd_ >= 0 ? SerialOutputSpeed(fd_) : -1; }

void SerialPort::Cancel() {
  if (cancelFd_ < 0) return;
  // Nothing ever reads the counter back, so the eventfd stays readable and every later wait ends
  // at once until Close.
  const std::uint64_t one = 1;
  (void)!::write(cancelFd_, &one, sizeof one);
}

void SerialPort::Close() {
  if (fd_ >= 0) {
    (void)::ioctl(fd_, TIOCNXCL);  // the next opener must not find it exclusive
    ::close(fd_);
  }
  if (cancelFd_ >= 0) ::close(cancelFd_);
  // Both descriptors are reset, so a second Close, or the destructor running after Close, does
  // nothing.
  fd_ = -1;
  cancelFd_ = -1;
}

long SerialPort::Read(char* buffer, std::size_t size, int timeoutMs) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  const int revents = WaitFor(fd_, POLLIN, cancelFd_, timeoutMs);
  // A timeout or a cancel returns 0, and a failed poll returns -1, straight to the caller.
  if (revents <= 0) return revents;
  if ((revents & POLLIN) == 0) {
    // A hang-up without input becomes EIO; any other flag, such as POLLERR or POLLNVAL, becomes
    // EBADF.
    errno = (revents & POLLHUP) != 0 ? EIO : EBADF;
    return -1;
  }
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n > 0) return n;
    if (n == 0) {
      errno = EIO;  // end of file on a terminal: the far end hung up
      return -1;
    }
    if (errno == EINTR) continue;
    // poll reported input but none was left to read, so the call returns 0, the same as a timeout.
    if (errno == EAGAIN) return 0;
    return -1;
  }
}

bool SerialPort::WriteAll(const char* data, std::size_t size) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN and a zero-byte write fall through to waiting for room in the driver.
    if (n < 0 && errno != EAGAIN) return false;
    const int revents = WaitFor(fd_, POLLOUT, cancelFd_, -1);
    if (revents < 0) return false;
    // The wait has no time limit, so a result of 0 can only come from Cancel.
    if (revents == 0) {
      errno = ECANCELED;
      return false;
    }
    if ((revents & POLLOUT) == 0) {
      errno = EIO;
      return false;
    }
  }
  return true;
}

}  // namespace platform
