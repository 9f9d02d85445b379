// A dialog whose module is loaded the first time it is shown, not with the page: until then it renders nothing, as a
// hidden dialog would. Once loaded it stays mounted, so it hides (and shows again) as itself.
import { lazy, Suspense, useState, type ComponentType } from 'react';

export function lazyDialog<P extends { visible: boolean }>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  const Loaded = lazy(() => load().then((component) => ({ default: component })));
  function LazyDialog(props: P) {
    const [wanted, setWanted] = useState(props.visible);
    if (props.visible && !wanted) setWanted(true);
    if (!wanted) return null;
    return (
      <Suspense fallback={null}>
        <Loaded {...props} />
      </Suspense>
    );
  }
  return LazyDialog;
}
