// The page's keys as the PC-9801 keyboard gives them to a program.
//
//   key                  bytes the program reads
//   Up Down Right Left   0B  0A  0C  08
//   Backspace            08
//   Home, Shift+Home     1A, 1E
//   Insert, Delete       1B 50 (ESC P), 1B 44 (ESC D)
//   F1-F5                ESC S, ESC T, ESC U, ESC V, ESC W
//   F6-F10               ESC E, ESC J, ESC P, ESC Q, ESC Z
//   Shift+F1-F10         "dir a:" CR, "dir b:" CR, "copy ", "del ", "ren ",
//                        "chkdsk a:" CR, "chkdsk b:" CR, "type ", "date" CR, "time" CR
//   Enter, Esc, Tab      0D, 1B, 09
//   Ctrl+C               03 (Ctrl with another letter: its control byte)
//   End, Page Up/Down, F11, F12, keys with Alt: nothing
//
// Typed text (also what an input method composes) goes as UTF-8; the engine
// makes it Shift_JIS.
'use strict';

const PC98_FUNCTION_KEYS = ['\x1bS', '\x1bT', '\x1bU', '\x1bV', '\x1bW', '\x1bE', '\x1bJ', '\x1bP', '\x1bQ', '\x1bZ'];
const PC98_SHIFT_FUNCTION_KEYS = ['dir a:\r', 'dir b:\r', 'copy ', 'del ', 'ren ', 'chkdsk a:\r', 'chkdsk b:\r',
  'type ', 'date\r', 'time\r'];
const PC98_KEYS = {
  ArrowUp: '\x0b', ArrowDown: '\x0a', ArrowRight: '\x0c', ArrowLeft: '\x08',
  Backspace: '\x08', Home: '\x1a', Insert: '\x1bP', Delete: '\x1bD',
  Enter: '\r', Escape: '\x1b', Tab: '\t',
  End: '', PageUp: '', PageDown: '', F11: '', F12: '',
};

function textBytes(text) {
  return Array.from(new TextEncoder().encode(text));
}

// The bytes of a key press, or null when the key types text (the terminal's
// input gives that).
function pc98KeyBytes(event) {
  if (event.altKey || event.metaKey) return event.key.length === 1 || event.key in PC98_KEYS ? [] : null;
  const f = /^F([0-9]+)$/.exec(event.key);
  if (f && Number(f[1]) >= 1 && Number(f[1]) <= 10) {
    if (event.ctrlKey) return [];  // the console's own functions
    const table = event.shiftKey ? PC98_SHIFT_FUNCTION_KEYS : PC98_FUNCTION_KEYS;
    return textBytes(table[Number(f[1]) - 1]);
  }
  if (event.key === 'Home' && event.shiftKey) return [0x1e];
  if (event.key in PC98_KEYS) return textBytes(PC98_KEYS[event.key]);
  if (event.ctrlKey && event.key.length === 1) {
    const code = event.key.toUpperCase().charCodeAt(0);
    if (code >= 0x40 && code <= 0x5f) return [code - 0x40];
    return [];
  }
  return null;
}

// What the terminal sends by itself: its answer to the cursor position
// query in the two-digit form the engine reads (at most 99), typed text as
// UTF-8 (DEL as Backspace); other sequences the page has already handled.
function pc98TerminalBytes(data) {
  const report = /^\x1b\[(\d+);(\d+)R$/.exec(data);
  if (report) {
    const two = (n) => String(Math.min(Number(n), 99)).padStart(2, '0');
    return textBytes('\x1b[' + two(report[1]) + ';' + two(report[2]) + 'R');
  }
  if (data.startsWith('\x1b')) return data === '\x1b' ? [0x1b] : [];
  return textBytes(data.replace(/\x7f/g, '\x08'));
}
