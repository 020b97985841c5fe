#pragma once
#include "CentralStation/Alarms/AlarmRec.h"

// The operators' display line and the event description of an alarm record.

// Writes the display text (at most 59 characters): the source letter of
// body byte 34, " Spv" in the supervisor, else " Pri" or " Sec" by this
// receiver's role (" Pri" without a role source), the record's local time
// " hh:mm:ss MM/DD/YYYY " and the automation text. When `describe` is true
// also the description (at most 49 characters): a Contact ID event's text
// from gpCIDLookup, or the high-speed type's text; in direct mode 1 a
// delayed (body type 0x0201) or updated (0x0401) alarm gets "(Delayed)" or
// "(Replaced-Updated)" appended. Without gpCIDLookup a Contact ID event
// reads "CID translation for NNN" and the message "Format: CID translation
// error." is shown once, again only after a lookup has worked in between.
// When `describe` is false the description is left as it is.
void FormatAlarmDisplay(AlarmRec& rec, bool describe);

// Where the display line reads this receiver's role (1 primary, else
// secondary). The communicator endpoint, which holds the role, sets it when
// it becomes the process's instance; `source` must stay callable for the
// life of the process and may be called from any thread.
void SetDisplayRoleSource(int (*source)());
