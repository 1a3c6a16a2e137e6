// Asks for the files' details off the page's thread: a huge library's answer takes
// the page longer to parse than a frame lasts.

import { detailsParts, sentParts, textStates } from './details_answer.js';
import * as server from './server.js';

// Each message asks once, for the details or, with `texts` (the number of files the
// page's details hold), for the files' text states; the reply is {id, state,
// library} as the program said, the parts or the states (an Int8Array) sent along
// when ready (state 'invalid' when they do not hold together), or {id, failed}
// when the program did not answer.
addEventListener('message', async (event) => {
  const { id, texts } = event.data;
  let answer;
  try {
    answer = await (texts === undefined ? server.fileDetails() : server.textStatus());
  } catch {
    postMessage({ id, failed: true });
    return;
  }
  const reply = { id, state: answer?.state, library: answer?.library };
  if (reply.state !== 'ready') {
    postMessage(reply);
    return;
  }
  if (texts !== undefined) {
    const states = textStates(answer, texts);
    postMessage(states === null ? { ...reply, state: 'invalid' } : { ...reply, states }, states === null ? [] : [states.buffer]);
    return;
  }
  const parts = detailsParts(answer);
  if (parts === null) {
    postMessage({ ...reply, state: 'invalid' });
    return;
  }
  const { sent, transfer } = sentParts(parts);
  postMessage({ ...reply, parts: sent }, transfer);
});
