// How the page reads paths. The library's paths always use "/"; a path the user
// typed, and a favourite stored exactly as sent, may hold backslashes, which
// count as the same separator.

export function slashForm(path) {
  return path.replaceAll('\\', '/');
}

function lastSeparator(path) {
  return slashForm(path).lastIndexOf('/');
}

// The last component of a path.
export function baseName(path) {
  const cut = lastSeparator(path);
  return cut === -1 ? path : path.slice(cut + 1);
}

// The name of the folder that holds the path's last component.
export function folderName(path) {
  const cut = lastSeparator(path);
  return cut === -1 ? '' : baseName(path.slice(0, cut));
}

export function nameAndFolder(path) {
  return { name: baseName(path), folder: folderName(path) };
}

// What a slash-form path must begin with to lie inside the folder: the folder
// and one separator, which a top ("/", "C:/") already ends with.
export function insidePrefix(folder) {
  return folder.endsWith('/') ? folder : `${folder}/`;
}

// A root as the roots dialog names it: its last folder, or the whole root for a top.
export function rootName(root) {
  return baseName(root.replace(/\/+$/, '')) || root;
}

// The shortest end of `root`'s path that no other of `roots` ends with: its last
// folder, with as many folders before it as it takes ("a/Books" beside
// "b/Books"), or the whole root when another ends with all of it ("/Books"
// beside "/a/Books").
export function rootLabel(root, roots) {
  const partsOf = (path) => slashForm(path).split('/').filter((part) => part !== '');
  const own = partsOf(root);
  const others = roots.filter((other) => other !== root).map(partsOf);
  for (let count = 1; count <= own.length; count++) {
    const end = own.slice(-count).join('/');
    if (!others.some((parts) => parts.slice(-count).join('/') === end)) {
      return end;
    }
  }
  return slashForm(root).replace(/(.)\/+$/, '$1');
}
