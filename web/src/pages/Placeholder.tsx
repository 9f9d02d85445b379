// What a page shows until its own interface exists: its name, and where it runs.
export interface PlaceholderProps {
  page: string;
  title: string;
  platform: string;
}

export function Placeholder({ page, title, platform }: PlaceholderProps) {
  return (
    <div className="page-placeholder" data-page={page} data-platform={platform}>
      {title}
    </div>
  );
}
