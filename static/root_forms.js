// Changing the library's roots: the roots dialog's remove buttons and the forms
// that add a root (on the welcome screen and in the dialog), which keep the
// roots from overlapping by the rules of roots.js, say why a path is refused and
// offer the sound choice. A saved root list is followed by scan.js.

import { $, element } from './dom.js';
import { numbers } from './format.js';
import { slashForm } from './paths.js';
import { askAbout, markFound, pathStyle } from './root_folders.js';
import { judgeNewRoot, PathStyle, replacingInner, Verdict } from './roots.js';
import { followRoots } from './scan.js';
import * as server from './server.js';
import { state } from './state.js';

const Tone = Object.freeze({ Info: 'info', Refused: 'refused' });

// A path inside Hebrew text keeps its own left-to-right order.
function pathText(path) {
  return element('bdi', { dir: 'ltr' }, path);
}

// A list of paths in Hebrew: "a", "a ו־b", "a, b ו־c".
function pathList(paths) {
  const parts = [];
  paths.forEach((path, at) => {
    if (at > 0) {
      parts.push(at === paths.length - 1 ? ' ו־' : ', ');
    }
    parts.push(pathText(path));
  });
  return parts;
}

export function bindRootForms() {
  $('roots-list').addEventListener('click', (event) => {
    const button = event.target.closest('[data-remove]');
    if (button) {
      const index = Number(button.dataset.remove);
      save(state.roots.filter((_, at) => at !== index));
    }
  });
  for (const place of document.querySelectorAll('[data-add-root]')) {
    buildAddRoot(place);
  }
}

async function save(roots) {
  await server.updatePaths(roots);
  // The scan that follows runs on its own; the form is free once the roots are saved.
  followRoots(roots.map(slashForm));
}

function buildAddRoot(place) {
  place.append($('add-root-template').content.cloneNode(true));
  const form = place.querySelector('[data-path-form]');
  const input = form.elements.path;
  const ui = new AddRootForm(place);
  place.querySelector('[data-browse]').addEventListener('click', async (event) => {
    const button = event.currentTarget;
    button.disabled = true;
    ui.say(Tone.Info, 'חלון בחירת התיקייה נפתח…');
    try {
      const answer = await server.browseFolder();
      if (answer.status === 'ok' && typeof answer.path === 'string') {
        await addRoot(answer.path, ui);
      } else {
        ui.say(Tone.Info, 'לא נבחרה תיקייה. אפשר גם להקליד את הנתיב בשדה שלמטה.');
        input.focus();
      }
    } finally {
      button.disabled = false;
    }
  });
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (await addRoot(input.value, ui)) {
      input.value = '';
    }
  });
}

// Adds the path as a root when it is sound; otherwise says why not, or offers
// the sound choice. True when the roots were changed.
async function addRoot(path, ui) {
  const written = path.trim();
  const typed = slashForm(written);
  ui.clear();
  if (typed === '') {
    return false;
  }
  const roots = state.roots;
  const { verdict, root, others } = judgeNewRoot(typed, await askAbout(typed), roots);
  const example = pathStyle() === PathStyle.Windows ? 'C:/Users/me/Books' : '/home/me/Books';
  switch (verdict) {
    case Verdict.Add:
      markFound(root);
      await save([...roots, root]);
      return true;
    case Verdict.Invalid:
      ui.say(Tone.Refused, 'הנתיב ארוך מדי או שיש בו תו שאינו יכול להופיע בנתיב.');
      return false;
    case Verdict.Relative:
      ui.say(Tone.Refused, 'יש לכתוב את הנתיב המלא של התיקייה, מתחילתו, למשל ', pathText(example), '.');
      return false;
    case Verdict.Missing:
      ui.say(Tone.Refused, 'התיקייה ', pathText(written), ' לא נמצאה. בדקו שהנתיב נכון ושהכונן מחובר.');
      return false;
    case Verdict.NotFolder:
      ui.say(Tone.Refused, 'בנתיב ', pathText(written), ' יש קובץ ולא תיקייה. יש לבחור את התיקייה שבה הקבצים.');
      return false;
    case Verdict.Same:
      ui.say(Tone.Refused, 'התיקייה הזאת כבר נמצאת בספרייה', ...(others[0] === written ? ['.'] : [', בשם ', pathText(others[0]), '.']));
      return false;
    case Verdict.Inside:
      ui.say(Tone.Refused, 'התיקייה הזאת נמצאת בתוך ', pathText(others[0]), ', שכבר בספרייה, ולכן הקבצים שלה כבר מופיעים. אין צורך להוסיף אותה.');
      return false;
    case Verdict.Contains:
      return offerReplacing(root, others, ui);
  }
  return false;
}

// A folder that holds roots already in the library takes their place, if the user says so.
async function offerReplacing(root, inner, ui) {
  const text =
    inner.length === 1
      ? ['התיקייה הזאת מכילה את התיקייה ', pathText(inner[0]), ', שכבר בספרייה. כדי שאף קובץ לא יופיע פעמיים, אפשר להחליף אותה בתיקייה החדשה.']
      : ['התיקייה הזאת מכילה ', numbers.format(inner.length), ' תיקיות שכבר בספרייה: ', ...pathList(inner), '. כדי שאף קובץ לא יופיע פעמיים, אפשר להחליף אותן בתיקייה החדשה.'];
  if (!(await ui.offer(text))) {
    return false;
  }
  markFound(root);
  await save(replacingInner(state.roots, root, pathStyle()));
  return true;
}

// One add-a-folder form's hint line and its offer of a choice.
class AddRootForm {
  constructor(place) {
    this.hint = place.querySelector('[data-add-hint]');
    this.offerBox = place.querySelector('[data-add-offer]');
    this.answer = null;
    this.offerBox.querySelector('[data-offer-accept]').addEventListener('click', () => this.settle(true));
    this.offerBox.querySelector('[data-offer-cancel]').addEventListener('click', () => this.settle(false));
  }

  say(tone, ...parts) {
    this.hint.dataset.tone = tone;
    this.hint.replaceChildren(...parts);
    this.hint.hidden = parts.length === 0;
  }

  clear() {
    this.say(Tone.Info);
    this.settle(false);
  }

  // Shows the text with its two buttons; resolves to whether the user accepted.
  offer(parts) {
    this.settle(false);
    this.offerBox.querySelector('[data-offer-text]').replaceChildren(...parts);
    this.offerBox.hidden = false;
    this.offerBox.querySelector('[data-offer-accept]').focus();
    return new Promise((resolve) => {
      this.answer = resolve;
    });
  }

  settle(accepted) {
    this.offerBox.hidden = true;
    const answer = this.answer;
    this.answer = null;
    answer?.(accepted);
  }
}
