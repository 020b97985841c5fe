#pragma once

// Key-press filters for the console's edit boxes. Each takes the typed
// character by reference and sets it to 0 to swallow it.

constexpr char16_t kBackspaceKey = 0x08;

// Keeps '0'-'9' and backspace.
void FilterDigitKey(char16_t& key);
// Upper-cases the key, then keeps '0'-'9', 'A'-'F' and backspace.
void FilterHexKey(char16_t& key);
// Upper-cases the key, then keeps '0'-'9', 'B'-'F' (not 'A') and backspace.
void FilterAccountKey(char16_t& key);
