// Built into the test programs of the ThreadSanitizer build only.
//
// std::timed_mutex::try_lock_for waits on the steady clock through
// pthread_mutex_clocklock, which the ThreadSanitizer of GCC 12 does not
// intercept: it would not see those locks taken, report their unlocks as
// unlocks of an unlocked mutex and miss the order they give. Defined here, in
// the program, the call reaches pthread_mutex_timedlock, which it intercepts,
// with the same deadline on the real-time clock.
#include <pthread.h>
#include <time.h>

#include <cstdint>

extern "C" int pthread_mutex_clocklock(pthread_mutex_t* AMutex, clockid_t AClock, const struct timespec* ADeadline) {
  if (AClock == CLOCK_REALTIME) return pthread_mutex_timedlock(AMutex, ADeadline);
  timespec LNow{}, LRealNow{};
  clock_gettime(AClock, &LNow);
  clock_gettime(CLOCK_REALTIME, &LRealNow);
  constexpr int64_t CNano = 1000000000;
  const int64_t LLeft =
      (int64_t(ADeadline->tv_sec) - LNow.tv_sec) * CNano + (int64_t(ADeadline->tv_nsec) - LNow.tv_nsec);
  const int64_t LRealDeadline = int64_t(LRealNow.tv_sec) * CNano + LRealNow.tv_nsec + (LLeft > 0 ? LLeft : 0);
  const timespec LDeadline{time_t(LRealDeadline / CNano), long(LRealDeadline % CNano)};
  return pthread_mutex_timedlock(AMutex, &LDeadline);
}
