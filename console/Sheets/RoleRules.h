#pragma once

// The receiver-role choices of the install sheet and the rules that keep
// them consistent while the operator moves through them. Free of widgets.
struct RoleState {
  int thisRole = 1;    // 1 primary, 2 secondary
  int otherRole = 0;   // 0 no partner, 1 primary, 2 secondary
  bool supervision = true;
  bool supervisionEnabled = false;  // a primary always supervises
  bool addressEnabled = false;      // the partner's address parts
  bool addressReset = false;        // the parts were set to "255"
};

enum class RoleEvent {
  kThisPrimary,     // "Primary" of this receiver clicked
  kThisSecondary,   // "Secondary" of this receiver clicked or entered
  kOtherNone,       // partner "Does Not Exist" entered
  kOtherPrimary,    // partner "Primary" entered
  kOtherSecondary,  // partner "Secondary" entered
};

// The state after `event`: the two receivers never hold the same role
// (a role taken by one side moves the other to the opposite one), a
// primary supervises, and no partner means no address ("255" parts).
RoleState ApplyRoleRule(RoleState state, RoleEvent event);
