// A CPU profile of one application page over CDP, summarised as its busiest functions by self time in ms per second
// of the span (idle left out). The sampler costs the page CPU of its own: a profiled run's figures are not the
// bench's figures.
const SAMPLING_US = 500;

export async function startPageProfile(page) {
  await page.send('Profiler.enable');
  await page.send('Profiler.setSamplingInterval', { interval: SAMPLING_US });
  await page.send('Profiler.start');
  return {
    async stopAndPrint(title, top = 30) {
      const { profile } = await page.send('Profiler.stop');
      const byId = new Map(profile.nodes.map((node) => [node.id, node]));
      const self = new Map();
      let busy = 0;
      profile.samples.forEach((id, i) => {
        const { functionName, url, lineNumber } = byId.get(id).callFrame;
        if (functionName === '(idle)') return;
        const key = `${functionName || '(anonymous)'} ${url.split('/').pop()}:${lineNumber + 1}`;
        const us = profile.timeDeltas[i + 1] ?? 0;
        busy += us;
        self.set(key, (self.get(key) ?? 0) + us);
      });
      const seconds = (profile.endTime - profile.startTime) / 1e6;
      const perSecond = (us) => (us / 1e3 / seconds).toFixed(1).padStart(6);
      console.error(`${title}: busy ${perSecond(busy)} ms/s`);
      for (const [key, us] of [...self].sort((a, b) => b[1] - a[1]).slice(0, top))
        console.error(`  ${perSecond(us)} ms/s  ${key}`);
    },
  };
}
