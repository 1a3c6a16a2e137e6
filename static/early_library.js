// The library is asked for while the page's own script still loads, since on a
// huge library its answer takes longest. The script takes it from here. A classic
// script without defer, so that it runs before the modules; a file of its own,
// since the page runs no inline script.
window.earlyLibrary = fetch('/get_library', { cache: 'no-store' });
