// The library is asked for while the page's modules still load, since on a huge
// library its answer takes longest. A classic script, listed first, which runs
// as soon as it has loaded; it asks through server.js, the module that makes
// every call to the program, and the page's modules, which share that module,
// take the answer from there.
import('./server.js').then((server) => server.askForLibraryEarly());
