// The reader's side panel: the document's outline and its pages as thumbnails.
// A thumbnail is drawn only once it scrolls into the panel's view, so that a
// document of thousands of pages costs nothing until its thumbnails are looked at.

import { element } from './dom.js';

const THUMB_WIDTH = 112;
const Tab = Object.freeze({ Outline: 'outline', Pages: 'pages' });

export class SidePanel {
  constructor(viewer, parts) {
    this.viewer = viewer;
    this.side = parts.side;
    this.toggle = parts.panelToggle;
    this.doc = null;
    this.tab = Tab.Outline;
    this.thumbs = [];
    this.observer = null;
    const tabs = element('div', { class: 'pdf-side-tabs', role: 'tablist', 'aria-label': 'סרגל הצד' });
    this.tabButtons = {
      [Tab.Outline]: element('button', { type: 'button', role: 'tab', 'aria-controls': 'pdf-outline' }, 'תוכן העניינים'),
      [Tab.Pages]: element('button', { type: 'button', role: 'tab', 'aria-controls': 'pdf-thumbs' }, 'עמודים'),
    };
    this.outline = element('nav', { id: 'pdf-outline', class: 'pdf-outline', role: 'tabpanel', 'aria-label': 'תוכן העניינים' });
    this.pages = element('div', { id: 'pdf-thumbs', class: 'pdf-thumbs', role: 'tabpanel', 'aria-label': 'עמודים' });
    tabs.append(this.tabButtons[Tab.Outline], this.tabButtons[Tab.Pages]);
    this.side.append(tabs, this.outline, this.pages);
    for (const [tab, button] of Object.entries(this.tabButtons)) {
      button.addEventListener('click', () => this.showTab(tab));
    }
    this.toggle.addEventListener('click', () => this.setOpen(this.side.hidden));
    this.outline.addEventListener('click', (event) => {
      const item = event.target.closest('[data-outline]');
      if (item) {
        this.viewer.goToDestination(item.destination);
      }
    });
    this.pages.addEventListener('click', (event) => {
      const thumb = event.target.closest('[data-thumb]');
      if (thumb) {
        this.viewer.goToPage(Number(thumb.dataset.thumb));
      }
    });
  }

  setOpen(open) {
    this.side.hidden = !open;
    this.toggle.setAttribute('aria-pressed', String(open));
    if (open) {
      this.showTab(this.tab);
    }
  }

  showTab(tab) {
    this.tab = tab;
    for (const [name, button] of Object.entries(this.tabButtons)) {
      button.setAttribute('aria-selected', String(name === tab));
    }
    this.outline.hidden = tab !== Tab.Outline;
    this.pages.hidden = tab !== Tab.Pages;
    if (tab === Tab.Pages && this.thumbs.length === 0 && this.doc !== null) {
      this.buildThumbs();
    }
  }

  async opened(doc) {
    this.doc = doc;
    let outline = null;
    try {
      outline = await doc.getOutline();
    } catch (error) {
      console.error(`reading the outline failed: ${error?.message ?? error}`);
    }
    if (doc !== this.doc) {
      return;
    }
    if (outline === null || outline.length === 0) {
      this.outline.replaceChildren(element('p', { class: 'pdf-side-empty' }, 'למסמך אין תוכן עניינים.'));
      if (this.tab === Tab.Outline && !this.side.hidden) {
        this.showTab(Tab.Pages);
      }
    } else {
      this.outline.replaceChildren(this.outlineList(outline));
    }
    if (!this.side.hidden) {
      this.showTab(this.tab);
    }
  }

  outlineList(items) {
    const list = element('ul');
    for (const item of items) {
      const button = element('button', { type: 'button', 'data-outline': '' }, item.title);
      button.destination = item.dest;
      const entry = element('li', {}, button);
      if (item.items?.length > 0) {
        entry.append(this.outlineList(item.items));
      }
      list.append(entry);
    }
    return list;
  }

  closed() {
    this.doc = null;
    this.observer?.disconnect();
    this.observer = null;
    this.thumbs = [];
    this.outline.replaceChildren();
    this.pages.replaceChildren();
  }

  buildThumbs() {
    const column = this.viewer.column;
    this.observer = new IntersectionObserver((entries) => {
      for (const entry of entries) {
        if (entry.isIntersecting) {
          this.observer.unobserve(entry.target);
          this.drawThumb(entry.target);
        }
      }
    }, { root: this.pages, rootMargin: '200px 0px' });
    const fragment = document.createDocumentFragment();
    for (let number = 1; number <= column.count; number++) {
      const size = column.pointSize(number);
      const thumb = element('button', { type: 'button', class: 'pdf-thumb', 'data-thumb': String(number), 'aria-label': `עמוד ${number}` });
      thumb.style.aspectRatio = `${size.width} / ${size.height}`;
      thumb.append(element('span', { class: 'pdf-thumb-number', 'aria-hidden': 'true' }, String(number)));
      fragment.append(thumb);
      this.thumbs.push(thumb);
      this.observer.observe(thumb);
    }
    this.pages.replaceChildren(fragment);
    this.showCurrent(this.viewer.currentPage());
  }

  async drawThumb(thumb) {
    const doc = this.doc;
    try {
      const page = await doc.getPage(Number(thumb.dataset.thumb));
      if (doc !== this.doc) {
        return;
      }
      const base = page.getViewport({ scale: 1 });
      const viewport = page.getViewport({ scale: (THUMB_WIDTH * (globalThis.devicePixelRatio || 1)) / base.width });
      const canvas = element('canvas', { 'aria-hidden': 'true' });
      canvas.width = Math.floor(viewport.width);
      canvas.height = Math.floor(viewport.height);
      await page.render({ canvasContext: canvas.getContext('2d', { alpha: false }), viewport }).promise;
      thumb.prepend(canvas);
    } catch (error) {
      console.error(`drawing the thumbnail of page ${thumb.dataset.thumb} failed: ${error?.message ?? error}`);
    }
  }

  showCurrent(number) {
    if (this.thumbs.length === 0) {
      return;
    }
    this.pages.querySelector('[aria-current]')?.removeAttribute('aria-current');
    const thumb = this.thumbs[number - 1];
    thumb?.setAttribute('aria-current', 'page');
    if (thumb && !this.side.hidden && !this.pages.hidden) {
      thumb.scrollIntoView({ block: 'nearest' });
    }
  }
}
