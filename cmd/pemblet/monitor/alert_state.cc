/*
 * Turns one check result into at most one transition. Unhealthy results count toward a failure and
 * then toward reminders. Healthy results count toward a recovery only while a failure stands.
 */
#include "monitor/alert_state.h"

namespace pemblet::monitor {

monitorTransition checkState::update(const MonitorTime& now, const checkResult& result,
                                     const monitorConfig& config) {
  if (result.Healthy) {
    ConsecutiveFailure = 0;
    if (!Failing) {
      ConsecutiveSuccess = 0;
      return {};
    }
    ConsecutiveSuccess = countOneMore(ConsecutiveSuccess);
    if (ConsecutiveSuccess < config.RecoveryThreshold) return {};
    Failing = false;
    ConsecutiveSuccess = 0;
    return monitorTransition(kTransitionRecovery);
  }
  ConsecutiveSuccess = 0;
  ConsecutiveFailure = countOneMore(ConsecutiveFailure);
  if (!Failing) {
    if (ConsecutiveFailure < config.FailureThreshold) return {};
    Failing = true;
    FailedAt = now;
    LastAlertAt = now;
    return monitorTransition(kTransitionFailure);
  }
  const base::Duration repeat = config.RepeatInterval.value;
  // Example: repeat 2s with the failure at 1s. At 2s only 1s has passed, so nothing is sent; at 3s
  // a reminder is sent, and the next one is timed from 3s.
  if (repeat.count() <= 0 || now.Since(LastAlertAt) < repeat) return {};
  LastAlertAt = now;
  return monitorTransition(kTransitionReminder);
}

}  // namespace pemblet::monitor
