#include "Canvas/Browser/Page/BrowserElementBindings.h"

#include "Canvas/Browser/Card/BrowserNodeModel.h"

namespace qm {

namespace {

// The element bindings of one document, kept in the automation world, where the page's own
// scripts can neither see nor replace them. Attributes and form properties are read through
// the elements' own getters and the prototypes of this world, so a page cannot answer for
// them with a named child element. An expression whose value is the runtime.
const QString kRuntimeInstaller = QStringLiteral(R"JS((() => {
  if (window.__quillmereDOMRuntime) return window.__quillmereDOMRuntime;
  const norm = (value) => String(value == null ? '' : value).trim().replace(/\s+/g, ' ').toLowerCase();
  const attr = (el, name) => Element.prototype.getAttribute.call(el, name);
  const formGetter = (name) => Object.getOwnPropertyDescriptor(HTMLFormElement.prototype, name).get;
  const formAction = formGetter('action');
  const formMethod = formGetter('method');
  const formOf = (el) => (el.form instanceof HTMLFormElement ? el.form : null) || el.closest('form');
  const labelText = (el) => (el.labels && el.labels.length > 0 ? el.labels[0].innerText : '');
  const descriptors = (el) => [attr(el, 'placeholder'), attr(el, 'name'), attr(el, 'id'), attr(el, 'aria-label'),
                               attr(el, 'title'), labelText(el)].map(norm).filter((d) => d.length > 0);
  const clickText = (el) => norm(el.innerText) || norm(typeof el.value === 'string' ? el.value : '') ||
                            norm(attr(el, 'aria-label'));
  const words = (text) => text.split(' ').filter((w) => w.length > 0);
  const runtime = {bindings: new Map()};
  runtime.norm = norm;
  runtime.form = (el) => {
    const form = formOf(el);
    return form ? {action: String(formAction.call(form) || ''), method: norm(formMethod.call(form))}
                : {action: '', method: ''};
  };
  runtime.visible = (el) => {
    if (!el || !el.isConnected) return false;
    const box = el.getBoundingClientRect();
    if (!(box.width > 2 && box.height > 2)) return false;
    const style = getComputedStyle(el);
    return style.visibility !== 'hidden' && style.display !== 'none' && style.opacity !== '0';
  };
  runtime.fingerprint = (el, kind) => {
    const form = runtime.form(el);
    return JSON.stringify({
      kind: kind,
      tag: el.tagName.toLowerCase(),
      type: norm(attr(el, 'type')),
      role: norm(attr(el, 'role')),
      text: kind === 'click' ? clickText(el) : '',
      descriptors: kind === 'field' ? descriptors(el) : [],
      name: norm(attr(el, 'name')),
      fieldName: kind === 'field' ? (attr(el, 'name') || '') : '',
      id: norm(attr(el, 'id')),
      href: typeof el.href === 'string' ? el.href : '',
      formAction: form.action,
      formMethod: form.method,
      disabled: !!el.disabled,
      readOnly: !!el.readOnly,
      contentEditable: !!el.isContentEditable
    });
  };
  const fieldTypes = ['', 'text', 'search', 'email', 'url', 'tel', 'password', 'number'];
  const isPrimarySearch = (el) => norm(attr(el, 'type')) === 'search' || ['combobox', 'searchbox'].includes(
    norm(attr(el, 'role'))) || norm(attr(el, 'name')) === 'q';
  runtime.resolveField = (needle) => {
    const candidates = [...document.querySelectorAll('input, textarea, [contenteditable="true"]')].filter((el) =>
      runtime.visible(el) && !el.disabled && !el.readOnly &&
      (el.tagName.toLowerCase() !== 'input' || fieldTypes.includes(norm(attr(el, 'type')))));
    const fallbackLabel = (el, word) => descriptors(el)[0] || word;
    let matches = [];
    if (needle.length > 0) {
      const tiers = [(d) => d === needle, (d) => d.startsWith(needle), (d) => d.includes(needle)];
      for (const tier of tiers) {
        for (const el of candidates) {
          const label = descriptors(el).find(tier);
          if (label !== undefined) matches.push({node: el, label: label});
        }
        if (matches.length > 0) break;
      }
      if (matches.length === 0) {
        const wanted = words(needle).filter((w) => w.length > 1);
        for (const el of candidates) {
          const own = new Set(descriptors(el).flatMap(words));
          if (wanted.some((w) => own.has(w))) matches.push({node: el, label: fallbackLabel(el, 'field')});
        }
      }
    }
    if (matches.length > 1) {
      const primary = matches.filter((m) => isPrimarySearch(m.node));
      if (primary.length === 1) return primary[0];
      return {error: 'More than one editable field matches "' + needle + '". Use a more specific field name.'};
    }
    if (matches.length === 1) return matches[0];
    if (needle.length === 0 && candidates.includes(document.activeElement))
      return {node: document.activeElement, label: fallbackLabel(document.activeElement, 'field')};
    if (candidates.length === 1) return {node: candidates[0], label: fallbackLabel(candidates[0], 'field')};
    if (needle.length > 0) {
      const primary = candidates.filter(isPrimarySearch);
      if (primary.length === 1) return {node: primary[0], label: fallbackLabel(primary[0], 'search')};
    }
    return {error: 'No unique editable field matches that request.'};
  };
  runtime.resolveClick = (wanted) => {
    const selector = 'button, a[href], [role=button], [role=link], input[type=submit], input[type=button], ' +
                     '[onclick], [role=tab], [role=menuitem], summary, label';
    const candidates = [...document.querySelectorAll(selector)]
      .filter((el) => runtime.visible(el) && !el.disabled && clickText(el).length > 0);
    const tests = [(t) => t === wanted, (t) => t.startsWith(wanted), (t) => t.includes(wanted)];
    let matches = [];
    for (const test of tests) {
      matches = candidates.filter((el) => test(clickText(el)));
      if (matches.length > 0) break;
    }
    if (matches.length === 0 && wanted.length > 0) {
      const sought = ' ' + words(wanted).join(' ') + ' ';
      let best = [];
      let bestCount = 0;
      for (const el of candidates) {
        const own = words(clickText(el));
        if (own.length === 0 || !sought.includes(' ' + own.join(' ') + ' ')) continue;
        if (own.length > bestCount) {
          best = [el];
          bestCount = own.length;
        } else if (own.length === bestCount) {
          best.push(el);
        }
      }
      if (best.length === 1) matches = best;
      else if (best.length > 1) return {error: 'Nothing clickable matches "' + wanted + '".'};
    }
    if (matches.length === 0) return {error: 'Nothing clickable matches "' + wanted + '".'};
    if (matches.length > 1)
      return {error: 'More than one visible control matches "' + wanted + '". Use more specific text.'};
    return {node: matches[0], label: clickText(matches[0]).slice(0, 80)};
  };
  runtime.cleanup = () => {
    const now = Date.now();
    for (const [token, binding] of [...runtime.bindings]) {
      if (now - binding.created > 120000 || !binding.node || !binding.node.isConnected) runtime.bindings.delete(token);
    }
    while (runtime.bindings.size > 32) runtime.bindings.delete(runtime.bindings.keys().next().value);
  };
  runtime.consume = (token, kind) => {
    runtime.cleanup();
    const binding = runtime.bindings.get(token);
    runtime.bindings.delete(token);
    if (!binding || binding.kind !== kind) return {error: 'The exact one-use DOM binding is missing or was already used.'};
    const node = binding.node;
    if (!node || !node.isConnected || !runtime.visible(node) || node.disabled || (kind === 'field' && node.readOnly) ||
        runtime.fingerprint(node, kind) !== binding.fingerprint)
      return {error: 'The bound DOM target changed before the action.'};
    return {binding: binding, node: node};
  };
  Object.defineProperty(window, '__quillmereDOMRuntime', {value: runtime});
  return runtime;
})())JS");

// Binds one element: answers its description, or {error}. Follows "const expected, kind,
// needle, token".
const QString kBindingScriptBody = QStringLiteral(R"JS(
  runtime.cleanup();
  if (location.href !== expected) return JSON.stringify({error: 'The page changed before the target was bound.'});
  const found = kind === 'field' ? runtime.resolveField(needle) : runtime.resolveClick(needle);
  if (found.error) return JSON.stringify({error: found.error});
  const el = found.node;
  const fingerprint = runtime.fingerprint(el, kind);
  runtime.bindings.set(token, {node: el, kind: kind, fingerprint: fingerprint, label: found.label || '',
                               created: Date.now()});
  runtime.cleanup();
  const tag = el.tagName.toLowerCase();
  const form = runtime.form(el);
  const attr = (name) => Element.prototype.getAttribute.call(el, name);
  return JSON.stringify({
    ok: true, boundURL: location.href, token: token, kind: kind, label: found.label || '', fingerprint: fingerprint,
    tag: tag, inputType: runtime.norm(attr('type')), role: runtime.norm(attr('role')),
    href: tag === 'a' && typeof el.href === 'string' ? el.href : '',
    hasForm: !!(el.form instanceof HTMLFormElement ? el.form : el.closest('form')),
    fieldName: kind === 'field' ? (attr('name') || '') : '', formAction: form.action, formMethod: form.method
  });
)JS");

// Fills the bound field and reads it back; follows "const expected, token, text, submit".
// The form is sent by its own prototype's method, which no field named after it can hide.
const QString kFillScriptBody = QStringLiteral(R"JS(
  const used = runtime.consume(token, 'field');
  if (used.error) return JSON.stringify({error: used.error});
  if (location.href !== expected) return JSON.stringify({error: 'The page changed before the field action.'});
  const el = used.node;
  el.focus();
  if (el.isContentEditable) {
    el.innerText = text;
  } else {
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    const property = Object.getOwnPropertyDescriptor(proto, 'value');
    if (property && property.set) property.set.call(el, text);
    else el.value = text;
  }
  el.dispatchEvent(new Event('input', {bubbles: true}));
  el.dispatchEvent(new Event('change', {bubbles: true}));
  const readBack = el.isContentEditable ? el.innerText : el.value;
  const verified = readBack === text;
  let submitted = false;
  if (submit && verified) {
    if (!el.isConnected || runtime.fingerprint(el, 'field') !== used.binding.fingerprint)
      return JSON.stringify({error: 'The field or its form changed after the value/events were applied. ' +
                                    'Submission may have been triggered by the page itself.',
                             effect_started: true, field_value_verified: verified});
    const form = el.form instanceof HTMLFormElement ? el.form : el.closest('form');
    // Sent once this answer is on its way: a page that navigates at once from its own key
    // handler would otherwise start the next page before the card heard the field was filled.
    setTimeout(() => {
      if (form && typeof HTMLFormElement.prototype.requestSubmit === 'function')
        HTMLFormElement.prototype.requestSubmit.call(form);
      else
        el.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', code: 'Enter', keyCode: 13, bubbles: true}));
    }, 0);
    submitted = true;
  }
  const attr = (name) => Element.prototype.getAttribute.call(el, name);
  return JSON.stringify({ok: true, boundURL: location.href, field: attr('placeholder') || attr('name') ||
                         attr('id') || 'field', field_value_verified: verified, submission_requested: submitted});
)JS");

}  // namespace

QString BrowserElementBindings::fillScript(const QString& expectedURL, const QString& domToken, const QString& text,
                                           bool submit) {
    return QStringLiteral("(() => {\n  const runtime = ") + kRuntimeInstaller +
           QStringLiteral(";\n  const expected = ") + BrowserNodeModel::jsonString(expectedURL) +
           QStringLiteral(";\n  const token = ") + BrowserNodeModel::jsonString(domToken) +
           QStringLiteral(";\n  const text = ") + BrowserNodeModel::jsonString(text) +
           QStringLiteral(";\n  const submit = ") + (submit ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(";") + kFillScriptBody + QStringLiteral("})()");
}

const QString& BrowserElementBindings::runtimeInstaller() { return kRuntimeInstaller; }

QString BrowserElementBindings::bindingScript(const QString& expectedURL, BrowserElementKind kind,
                                              const QString& needle, const QString& token) {
    return QStringLiteral("(() => {\n  const runtime = ") + kRuntimeInstaller +
           QStringLiteral(";\n  const expected = ") + BrowserNodeModel::jsonString(expectedURL) +
           QStringLiteral(";\n  const kind = ") + BrowserNodeModel::jsonString(rawValue(kind)) +
           QStringLiteral(";\n  const needle = ") + BrowserNodeModel::jsonString(needle) +
           QStringLiteral(";\n  const token = ") + BrowserNodeModel::jsonString(token) + QStringLiteral(";") +
           kBindingScriptBody + QStringLiteral("})()");
}

}  // namespace qm
