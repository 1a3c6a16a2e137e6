// The server's library as the Library lays it out: the tree's nodes in
// preorder (names, isFile, depth, paths, and parent and end as nesting() finds
// them) and the flat list's names, paths and folders, from either form of the
// answer, whatever a hand-edited index file made of it.

// The parts of `answer`: the packed form of "/get_library" as an ArrayBuffer,
// or a JSON value as "/get_result" gives it, {tree, flat}. A packed form that
// does not hold together gives the empty library.
export function libraryParts(answer) {
  return (answer instanceof ArrayBuffer ? unpack(answer) : null) ?? fromValue(answer);
}

// The tree and the flat list of a JSON value as the Library lays them out,
// whatever the value holds.
function fromValue(result) {
  const tree = result && typeof result === 'object' ? result.tree : null;
  const flat = result && Array.isArray(result.flat) ? result.flat : [];
  return { tree: treeOfValue(tree && typeof tree === 'object' ? tree : { children: [] }), flat: flatOfValue(flat) };
}

function treeOfValue(root) {
  const names = [];
  const files = [];
  const depths = [];
  const paths = [];
  const add = (node, depth) => {
    const isFile = node.type === 'file';
    names.push(typeof node.name === 'string' ? node.name : '');
    files.push(isFile ? 1 : 0);
    depths.push(depth);
    paths.push(isFile && typeof node.path === 'string' ? node.path : null);
  };
  add(root, -1);
  const stack = [{ node: root, depth: -1, next: 0 }];
  while (stack.length > 0) {
    const top = stack[stack.length - 1];
    const children = Array.isArray(top.node.children) ? top.node.children : [];
    if (top.next < children.length) {
      const child = children[top.next++];
      if (child === null || typeof child !== 'object') {
        continue;
      }
      add(child, top.depth + 1);
      if (child.type !== 'file') {
        stack.push({ node: child, depth: top.depth + 1, next: 0 });
      }
    } else {
      stack.pop();
    }
  }
  const isFile = Uint8Array.from(files);
  const depth = Int32Array.from(depths);
  return { names, isFile, depth, paths, places: null, ...nesting(depth, isFile) };
}

function flatOfValue(flat) {
  const count = flat.length;
  const names = new Array(count);
  const paths = new Array(count);
  const folders = new Array(count);
  for (let i = 0; i < count; i++) {
    const entry = flat[i] && typeof flat[i] === 'object' ? flat[i] : {};
    names[i] = typeof entry.n === 'string' ? entry.n : '';
    paths[i] = typeof entry.p === 'string' ? entry.p : '';
    folders[i] = typeof entry.f === 'string' ? entry.f : '';
  }
  return { names, paths, folders, nameNodes: null, places: null };
}

// Each node's parent and the end of its subtree, from the depths of a preorder
// that starts with the root at depth -1; null when the depths do not nest (a
// node deeper than one below the folder before it, or below a file).
function nesting(depth, isFile) {
  const size = depth.length;
  const parent = new Int32Array(size);
  const end = new Int32Array(size);
  // open[d + 1] is the folder at depth d whose subtree is being read.
  const open = new Int32Array(size + 1);
  let top = 0;
  parent[0] = -1;
  for (let i = 1; i < size; i++) {
    const d = depth[i];
    if (!(d >= 0 && d <= top)) {
      return null;
    }
    for (; top > d; top--) {
      end[open[top]] = i;
    }
    parent[i] = open[d];
    end[i] = i + 1;
    if (!isFile[i]) {
      open[++top] = i;
    }
  }
  for (; top >= 0; top--) {
    end[open[top]] = size;
  }
  return { parent, end };
}

const PACKED_MAGIC = 0x4c504d51; // "QMPL"
const PACKED_HEADER_BYTES = 32;
const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

// `count` little-endian 32-bit integers at `offset`, viewed in place where the
// platform's own order is the same.
function int32s(buffer, offset, count) {
  if (littleEndian) {
    return new Int32Array(buffer, offset, count);
  }
  const view = new DataView(buffer, offset, 4 * count);
  const out = new Int32Array(count);
  for (let k = 0; k < count; k++) {
    out[k] = view.getInt32(4 * k, true);
  }
  return out;
}

function allWithin(values, low, high) {
  for (let k = 0; k < values.length; k++) {
    if (values[k] < low || values[k] >= high) {
      return false;
    }
  }
  return true;
}

// The NUL-ended texts of `length` bytes of UTF-8 at `offset`, and an empty
// piece after the last.
function textsOf(buffer, offset, length) {
  return new TextDecoder('utf-8', { ignoreBOM: true }).decode(new Uint8Array(buffer, offset, length)).split('\0');
}

// The texts in their order, taken from the two runs as `runs` says; null when
// the runs hold other counts.
function mergedRuns(runs, ascii, wide) {
  const out = new Array(runs.length);
  let a = 0;
  let w = 0;
  for (let k = 0; k < runs.length; k++) {
    out[k] = runs[k] === 0 ? ascii[a++] : wide[w++];
  }
  const whole = (pieces, used) => pieces.length === used + 1 && pieces[used] === '';
  return whole(ascii, a) && whole(wide, w) ? out : null;
}

// The tree and the flat list of "/get_library"'s packed form (its layout is
// described in library/packed_library.h), or null when it does not hold together.
function unpack(buffer) {
  if (buffer.byteLength < PACKED_HEADER_BYTES) {
    return null;
  }
  const head = new DataView(buffer, 0, PACKED_HEADER_BYTES);
  const field = (k) => head.getUint32(4 * k, true);
  const [nodes, places, entries, textCount, asciiBytes, wideBytes] = [2, 3, 4, 5, 6, 7].map(field);
  const runsAt = PACKED_HEADER_BYTES + 8 * (nodes + places + entries);
  const asciiAt = runsAt + textCount;
  if (field(0) !== PACKED_MAGIC || field(1) !== 1 || nodes < 1 || textCount < nodes ||
      asciiAt + asciiBytes + wideBytes !== buffer.byteLength) {
    return null;
  }
  let at = PACKED_HEADER_BYTES;
  const next = (count) => {
    const values = int32s(buffer, at, count);
    at += 4 * count;
    return values;
  };
  const depth = next(nodes);
  const place = next(nodes);
  const placePrefix = next(places);
  const placeFolder = next(places);
  const flatText = next(entries);
  const flatPlace = next(entries);
  if (depth[0] !== -1 || place[0] !== -1 || !allWithin(place, -1, places) || !allWithin(placePrefix, 0, textCount) ||
      !allWithin(placeFolder, 0, textCount) || !allWithin(flatText, 0, textCount) || !allWithin(flatPlace, 0, places)) {
    return null;
  }
  const texts = mergedRuns(
    new Uint8Array(buffer, runsAt, textCount),
    textsOf(buffer, asciiAt, asciiBytes),
    textsOf(buffer, asciiAt + asciiBytes, wideBytes),
  );
  if (texts === null) {
    return null;
  }
  const prefixes = new Array(places);
  const folders = new Array(places);
  for (let p = 0; p < places; p++) {
    prefixes[p] = texts[placePrefix[p]];
    folders[p] = texts[placeFolder[p]];
  }
  const isFile = new Uint8Array(nodes);
  const paths = new Array(nodes);
  for (let i = 0; i < nodes; i++) {
    isFile[i] = place[i] >= 0 ? 1 : 0;
    paths[i] = place[i] >= 0 ? prefixes[place[i]] + texts[i] : null;
  }
  const nested = nesting(depth, isFile);
  if (nested === null) {
    return null;
  }
  // An entry whose name is a node's text names that node, so that what is
  // worked out from a name (its folded form) is worked out once.
  const nameNodes = new Int32Array(entries);
  const flatNames = new Array(entries);
  const flatPaths = new Array(entries);
  const flatFolders = new Array(entries);
  for (let k = 0; k < entries; k++) {
    flatNames[k] = texts[flatText[k]];
    flatPaths[k] = prefixes[flatPlace[k]] + flatNames[k];
    flatFolders[k] = folders[flatPlace[k]];
    nameNodes[k] = flatText[k] < nodes ? flatText[k] : -1;
  }
  const names = texts;
  names.length = nodes;
  // The depths are copied out, so that the answer's buffer is not kept for them.
  return { tree: { names, isFile, depth: depth.slice(), paths, places: place.slice(), ...nested }, flat: { names: flatNames, paths: flatPaths, folders: flatFolders, nameNodes, places: flatPlace.slice() } };
}
