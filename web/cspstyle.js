// cspstyle.js -- lets xterm.js style its screen under the page's strict
// Content-Security-Policy.
//
// The host serves the page with default-src 'self': the browser refuses
// every <style> element and style attribute written by a script.  xterm.js
// puts its colours and cell sizes into <style> elements it makes and sets
// style attributes on some cells, so without help its screen stays black.
// Styles set through the CSS object model are allowed, so this module,
// imported before the terminal is made, routes both there: a script that
// asks for a <style> element gets an inert <template> element (which the
// policy does not check and the page never shows) whose text goes into a
// constructed style sheet adopted by the document, and a style attribute
// set with setAttribute becomes the element's style.cssText.  Nothing
// else is changed.

const makeElement = Document.prototype.createElement;
const setAttribute = Element.prototype.setAttribute;

Document.prototype.createElement = function createElement(name, options) {
  if (String(name).toLowerCase() !== 'style') return makeElement.call(this, name, options);
  const el = makeElement.call(this, 'template');
  const doc = this;
  const sheet = new CSSStyleSheet();
  let text = '';
  doc.adoptedStyleSheets = [...doc.adoptedStyleSheets, sheet];
  Object.defineProperty(el, 'textContent', {
    get: () => text,
    set: (css) => {
      text = String(css ?? '');
      sheet.replaceSync(text);
    },
  });
  Object.defineProperty(el, 'sheet', { get: () => sheet });
  const remove = el.remove;
  el.remove = function removeStyle() {
    doc.adoptedStyleSheets = doc.adoptedStyleSheets.filter((s) => s !== sheet);
    remove.call(el);
  };
  return el;
};

Element.prototype.setAttribute = function setStyledAttribute(name, value) {
  if (String(name).toLowerCase() === 'style' && this.style) {
    this.style.cssText = String(value);
    return;
  }
  setAttribute.call(this, name, value);
};
