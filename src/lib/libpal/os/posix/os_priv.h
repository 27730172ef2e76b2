// The switch of the effective user and group ids to the real ones (to do
// work with the caller's rights in a set-user-id program) and back. The
// saved identity is process-wide: this belongs to a single-threaded phase of
// the program. A change that fails or does not hold ends the process.
#pragma once

// The effective ids (with permanent, also the real and saved ones) become
// the real ids; root's supplementary groups shrink to the real group. A
// temporary switch first saves the effective ids and the groups (up to 32).
void os_priv_switch(int permanent);
// Back to the saved effective ids; when those were root's, the saved
// groups are set again and setgroups' result is returned, else the saved
// effective user id.
int os_priv_restore(void);
