/*
 * Applies one role event to a copy of the state and returns it; a partner choice that collides
 * with this receiver's role re-enters the rule to flip this receiver.
 */
#include "console/Sheets/RoleRules.h"

RoleState ApplyRoleRule(RoleState s, RoleEvent event) {
  // The reset flag reports only the event just applied, so it starts false on each call.
  s.addressReset = false;
  switch (event) {
    case RoleEvent::kThisPrimary:
      s.thisRole = 1;
      s.supervision = true;
      s.supervisionEnabled = false;
      if (s.otherRole == 1) s.otherRole = 2;
      break;
    case RoleEvent::kThisSecondary:
      s.thisRole = 2;
      s.supervisionEnabled = true;
      if (s.otherRole == 2) s.otherRole = 1;
      break;
    case RoleEvent::kOtherNone:
      s.otherRole = 0;
      s.addressEnabled = false;
      s.addressReset = true;
      break;
    case RoleEvent::kOtherPrimary:
      s.otherRole = 1;
      s.addressEnabled = true;
      if (s.thisRole == 1) return ApplyRoleRule(s, RoleEvent::kThisSecondary);
      break;
    case RoleEvent::kOtherSecondary:
      s.otherRole = 2;
      s.addressEnabled = true;
      if (s.thisRole == 2) return ApplyRoleRule(s, RoleEvent::kThisPrimary);
      break;
  }
  return s;
}
