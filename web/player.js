// player.js -- plays the host's tunes through the Web Audio API as
// square-wave tones, one tune after another.
//
// Browsers let a page make sound only after the caller has pressed a key
// or touched it, so the player starts silent: unlock(), called from the
// first key press or click, makes its audio context.  Tunes that come
// before that, or while muted, are not kept.

import { parseTune } from './tune.js';

const VOLUME = 0.06; // a square wave is loud: the gain of a tone
const EDGE = 0.002; // seconds of fade at each end of a tone, against clicks
const MAX_BACKLOG = 3; // seconds of tunes waiting; a tune past it is dropped
const MAX_NOTES = 512; // notes of one tune that are played

export class TonePlayer {
  constructor() {
    this.ctx = null; // the audio context, once unlocked
    this.master = null; // the gain every tone goes through
    this.muted = false;
    this.nextAt = 0; // the context's time when the last tune queued ends
    this.tunes = 0; // tunes handed to play(), for the page's tests
    this.played = 0; // tunes that went to the speaker
  }

  // Makes the audio context on the caller's first gesture; later calls
  // wake it when the browser has suspended it.
  unlock() {
    const Context = globalThis.AudioContext || globalThis.webkitAudioContext;
    if (!Context) return;
    if (!this.ctx) {
      this.ctx = new Context();
      this.master = this.ctx.createGain();
      this.master.gain.value = this.muted ? 0 : 1;
      this.master.connect(this.ctx.destination);
    }
    if (this.ctx.state === 'suspended') this.ctx.resume().catch(() => {});
  }

  setMuted(muted) {
    this.muted = muted;
    if (this.master) this.master.gain.setValueAtTime(muted ? 0 : 1, this.ctx.currentTime);
  }

  // Queues the tune of a music text behind those already playing.
  play(text) {
    ++this.tunes;
    if (!this.ctx || this.muted || this.ctx.state !== 'running') return;
    const notes = parseTune(text);
    if (!notes || notes.length === 0) return;
    const now = this.ctx.currentTime;
    let t = Math.max(now + 0.01, this.nextAt);
    if (t - now > MAX_BACKLOG) return;
    for (const { freq, ms } of notes.slice(0, MAX_NOTES)) {
      const len = ms / 1000;
      if (freq > 0 && len > 0) this.tone(freq, t, len);
      t += len;
    }
    this.nextAt = t;
    ++this.played;
  }

  // One square-wave tone of freq Hz from time t for len seconds.
  tone(freq, t, len) {
    const osc = this.ctx.createOscillator();
    const gain = this.ctx.createGain();
    const edge = Math.min(EDGE, len / 4);
    osc.type = 'square';
    osc.frequency.setValueAtTime(freq, t);
    gain.gain.setValueAtTime(0, t);
    gain.gain.linearRampToValueAtTime(VOLUME, t + edge);
    gain.gain.setValueAtTime(VOLUME, t + len - edge);
    gain.gain.linearRampToValueAtTime(0, t + len);
    osc.connect(gain).connect(this.master);
    osc.start(t);
    osc.stop(t + len);
  }
}
