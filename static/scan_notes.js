// What the last scan left out because the names are not valid text, as
// "/scan_notes" tells it, and the note about it above the library.

import { filesText, numbers } from './format.js';
import * as server from './server.js';

let skippedNames = { skipped_files: 0, skipped_folders: 0 };

export async function readScanNotes() {
  skippedNames = await server.scanNotes();
}

// The note's paragraph, or null when nothing was left out.
export function skippedNote() {
  const files = Number(skippedNames.skipped_files) || 0;
  const folders = Number(skippedNames.skipped_folders) || 0;
  const parts = [];
  if (files > 0) {
    parts.push(filesText(files));
  }
  if (folders > 0) {
    parts.push(folders === 1 ? 'תיקייה אחת, עם כל מה שבתוכה' : `${numbers.format(folders)} תיקיות, עם כל מה שבתוכן`);
  }
  if (parts.length === 0) {
    return null;
  }
  const and = parts.length === 2 && folders > 1 ? ' ו-' : ' ו';
  const text = `לא נכללו בספרייה פריטים ששמם אינו טקסט תקין: ${parts.join(and)}.`;
  return Object.assign(document.createElement('p'), { className: 'skipped-note', textContent: text });
}
