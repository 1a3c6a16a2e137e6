// The rules of the library's root folders: when two roots are one folder
// written differently and when one lies inside another, as the scan sees them,
// what a new root is judged by, and how many of the library's files each holds.
// The roots dialog (root_folders.js) and the forms that add a root
// (root_forms.js) follow them, so that no file is listed twice.

import { numbers } from './format.js';
import { insidePrefix, slashForm } from './paths.js';

// How the program's platform writes paths, as "/check_folder" names it.
export const PathStyle = Object.freeze({ Posix: 'posix', Windows: 'windows' });

// The part of a slash-form path that no ".." climbs above: a drive ("C:") or a
// network server ("//server") on Windows, and the root separator after it.
function splitTop(path, style) {
  let name = '';
  if (style === PathStyle.Windows) {
    name = /^\/\/[^/]+/.exec(path)?.[0] ?? /^[A-Za-z]:/.exec(path)?.[0] ?? '';
  }
  const rest = path.slice(name.length);
  return { name, separator: rest.startsWith('/') ? '/' : '', rest };
}

// A root as the scan normalizes it, in slash form: no repeated separators (on
// Windows the two that begin a network path stay), no "." segments, ".." folded
// into the segment before it and dropped right after the top, and no trailing
// separator but the top's own.
export function normalRoot(path, style) {
  const { name, separator, rest } = splitTop(slashForm(path), style);
  const segments = [];
  for (const segment of rest.split('/')) {
    if (segment === '' || segment === '.') {
      continue;
    }
    if (segment !== '..') {
      segments.push(segment);
    } else if (segments.length > 0 && segments.at(-1) !== '..') {
      segments.pop();
    } else if (separator === '') {
      segments.push(segment);
    }
  }
  const normal = name + separator + segments.join('/');
  return normal === '' ? '.' : normal;
}

// Windows tells names apart regardless of case; the key compares them so.
function folderKey(normal, style) {
  return style === PathStyle.Windows ? normal.toLowerCase() : normal;
}

// What the paths inside the root begin with, at a segment boundary: the root
// as the scan normalizes it and one separator.
export function rootStart(root, style) {
  return insidePrefix(normalRoot(root, style));
}

export function sameFolder(a, b, style) {
  return folderKey(normalRoot(a, style), style) === folderKey(normalRoot(b, style), style);
}

// Whether `inner` lies strictly below `outer` (C:/Books2 does not lie below C:/Books).
export function liesInside(inner, outer, style) {
  return folderKey(normalRoot(inner, style), style).startsWith(folderKey(rootStart(outer, style), style));
}

// What a new root is to the roots there are, by precedence: the same folder as
// one of them, inside one of them (the outermost is named), or holding some of them.
export const Overlap = Object.freeze({ None: 'none', Same: 'same', Inside: 'inside', Contains: 'contains' });

export function overlapOf(candidate, roots, style) {
  const same = roots.filter((root) => sameFolder(candidate, root, style));
  if (same.length > 0) {
    return { kind: Overlap.Same, roots: same.slice(0, 1) };
  }
  const outer = roots.filter((root) => liesInside(candidate, root, style));
  if (outer.length > 0) {
    const outermost = outer.reduce((a, b) => (normalRoot(b, style).length < normalRoot(a, style).length ? b : a));
    return { kind: Overlap.Inside, roots: [outermost] };
  }
  const inner = roots.filter((root) => liesInside(root, candidate, style));
  return inner.length > 0 ? { kind: Overlap.Contains, roots: inner } : { kind: Overlap.None, roots: [] };
}

// The roots once `outer` replaces the roots it holds, in the place of the first of them.
export function replacingInner(roots, outer, style) {
  const kept = [];
  let placed = false;
  for (const root of roots) {
    if (!liesInside(root, outer, style)) {
      kept.push(root);
    } else if (!placed) {
      kept.push(outer);
      placed = true;
    }
  }
  return placed ? kept : [...kept, outer];
}

// What becomes of a typed or chosen path, from the program's answer about it.
export const Verdict = Object.freeze({
  Add: 'add',
  Invalid: 'invalid',
  Relative: 'relative',
  Missing: 'missing',
  NotFolder: 'not-folder',
  Same: 'same',
  Inside: 'inside',
  Contains: 'contains',
});

const OVERLAP_VERDICTS = {
  [Overlap.None]: Verdict.Add,
  [Overlap.Same]: Verdict.Same,
  [Overlap.Inside]: Verdict.Inside,
  [Overlap.Contains]: Verdict.Contains,
};

export function styleOf(answer) {
  return answer?.path_style === PathStyle.Windows ? PathStyle.Windows : PathStyle.Posix;
}

// `root` is the path as it would be stored; `others` the roots the verdict names.
export function judgeNewRoot(path, answer, roots) {
  if (answer?.status !== 'ok') {
    return { verdict: Verdict.Invalid, root: path, others: [] };
  }
  const style = styleOf(answer);
  const root = normalRoot(path, style);
  if (answer.absolute !== true) {
    return { verdict: Verdict.Relative, root, others: [] };
  }
  if (answer.exists !== true) {
    return { verdict: Verdict.Missing, root, others: [] };
  }
  if (answer.folder !== true) {
    return { verdict: Verdict.NotFolder, root, others: [] };
  }
  const overlap = overlapOf(root, roots, style);
  return { verdict: OVERLAP_VERDICTS[overlap.kind], root, others: overlap.roots };
}

// How many of the library's file paths lie under each root.
export function filesUnder(paths, roots, style) {
  const prefixes = roots.map((root) => folderKey(rootStart(root, style), style));
  const counts = new Array(roots.length).fill(0);
  for (const path of paths) {
    const key = folderKey(path, style);
    for (let i = 0; i < prefixes.length; i++) {
      if (key.startsWith(prefixes[i])) {
        counts[i]++;
      }
    }
  }
  return counts;
}

export function missingRootsText(count) {
  return count === 1 ? 'תיקייה אחת לא נמצאה' : `${numbers.format(count)} תיקיות לא נמצאו`;
}
