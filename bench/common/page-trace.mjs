// A trace of one application page's engine over CDP, summarised per busy thread as the trace events with the most
// self time (ms per second of the span): where a page's main thread goes outside script (messages, style, layout,
// paint, garbage collection), which a script profile shows only as "(program)". Tracing costs the page CPU of its
// own: a traced run's figures are not the bench's figures.
const CATEGORIES = [
  'toplevel', 'blink', 'cc', 'devtools.timeline', 'v8', 'mojom', 'ipc', 'renderer.scheduler', 'gpu', 'viz',
  'disabled-by-default-devtools.timeline',
].join(',');

export async function startPageTrace(page) {
  const events = [];
  let complete = null;
  const done = new Promise((resolve) => (complete = resolve));
  const listener = (data) => {
    const message = JSON.parse(String(data));
    if (message.method === 'Tracing.dataCollected') events.push(...message.params.value);
    else if (message.method === 'Tracing.tracingComplete') complete();
  };
  page.socket.on('message', listener);
  await page.send('Tracing.start', { categories: CATEGORIES, transferMode: 'ReportEvents' });
  return {
    async stopAndPrint(title, top = 25) {
      await page.send('Tracing.end');
      await done;
      page.socket.off('message', listener);
      printSummary(title, events, top);
    },
  };
}

function printSummary(title, events, top) {
  const names = new Map(); // "pid:tid" -> thread name
  for (const e of events) {
    if (e.ph === 'M' && e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args.name);
  }
  const timed = events.filter((e) => typeof e.ts === 'number' && e.ph !== 'M');
  if (timed.length === 0) return console.error(`${title}: no trace events`);
  const seconds = (Math.max(...timed.map((e) => e.ts)) - Math.min(...timed.map((e) => e.ts))) / 1e6;
  // Per thread: complete events ("X") and begin/end pairs, nested by time; each event's self time is its span less
  // its children's.
  const byThread = new Map();
  for (const e of timed) {
    const key = `${e.pid}:${e.tid}`;
    if (!byThread.has(key)) byThread.set(key, []);
    if (e.ph === 'X') byThread.get(key).push({ name: e.name, start: e.ts, end: e.ts + (e.dur ?? 0) });
    else if (e.ph === 'B' || e.ph === 'E') byThread.get(key).push({ name: e.name, mark: e.ph, at: e.ts });
  }
  const summaries = [];
  for (const [key, list] of byThread) {
    const spans = [];
    const open = [];
    for (const item of list.sort((a, b) => (a.start ?? a.at) - (b.start ?? b.at))) {
      if (item.mark === 'B') open.push(item);
      else if (item.mark === 'E') {
        const begun = open.pop();
        if (begun) spans.push({ name: begun.name, start: begun.at, end: item.at });
      } else spans.push(item);
    }
    spans.sort((a, b) => a.start - b.start || b.end - a.end);
    const self = new Map();
    let busy = 0;
    const stack = [];
    const close = (until) => {
      while (stack.length > 0 && stack.at(-1).end <= until) stack.pop();
    };
    for (const span of spans) {
      close(span.start);
      const duration = span.end - span.start;
      const parent = stack.at(-1);
      if (parent) self.set(parent.name, (self.get(parent.name) ?? 0) - duration);
      else busy += duration;
      self.set(span.name, (self.get(span.name) ?? 0) + duration);
      stack.push(span);
    }
    if (busy > 0) summaries.push({ thread: names.get(key) ?? key, key, busy, self });
  }
  const perSecond = (us) => (us / 1e3 / seconds).toFixed(1).padStart(6);
  console.error(`${title}: traced ${seconds.toFixed(1)} s`);
  for (const s of summaries.sort((a, b) => b.busy - a.busy).slice(0, 6)) {
    console.error(`  thread ${s.thread} (${s.key}): top-level events ${perSecond(s.busy)} ms/s`);
    for (const [name, us] of [...s.self].sort((a, b) => b[1] - a[1]).slice(0, top)) {
      console.error(`    ${perSecond(us)} ms/s  ${name}`);
    }
  }
  const counts = new Map();
  for (const e of timed) counts.set(e.name, (counts.get(e.name) ?? 0) + 1);
  const countOf = (name) => ((counts.get(name) ?? 0) / seconds).toFixed(1);
  console.error(`  per second: ${['FunctionCall', 'EventDispatch', 'Paint', 'UpdateLayoutTree', 'Layout',
    'ProxyMain::BeginMainFrame', 'BeginMainThreadFrame', 'MajorGC', 'MinorGC'].map((n) => `${n} ${countOf(n)}`).join(', ')}`);
}
