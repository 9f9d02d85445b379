// The line drawings of empty grid cells (skeleton n shows drawing n mod 11) and the empty grid's background scene.
const STROKE = {
  fill: 'none',
  stroke: '#9AA3B5',
  strokeWidth: 6,
  strokeLinecap: 'round',
  strokeLinejoin: 'round',
} as const;

// Eleven simple classroom things, each a few strokes in a 400 × 401 box.
const DRAWINGS: string[][] = [
  ['M80 300h240', 'M110 300V150h180v150', 'M150 190h100', 'M150 230h100'], // board
  ['M120 320l160-240', 'M110 330l20-30 20 10z', 'M270 90l20 -20 20 10-20 20'], // pencil
  ['M100 110h200v200H100z', 'M100 110l100 80 100-80'], // letter
  ['M200 80a120 120 0 1 0 1 0z', 'M200 140v70l50 30'], // clock
  ['M90 300h220', 'M120 300V120l80-40 80 40v180', 'M180 300v-70h40v70'], // school
  ['M110 120h180v180H110z', 'M150 160h100', 'M150 200h100', 'M150 240h60'], // notebook
  ['M200 90l30 70 75 5-58 48 20 73-67-42-67 42 20-73-58-48 75-5z'], // star
  ['M120 280a80 80 0 1 1 160 0', 'M200 200v-90', 'M170 110h60'], // globe on stand
  ['M100 260l100-160 100 160z', 'M140 260v40h120v-40'], // easel
  ['M130 100h140l-20 220H150z', 'M170 140h60'], // cup
  ['M90 200h220', 'M200 90v220', 'M120 120l160 160', 'M280 120L120 280'], // sun
];

export function PlaceholderDrawing({ index }: { index: number }) {
  const paths = DRAWINGS[((index % DRAWINGS.length) + DRAWINGS.length) % DRAWINGS.length];
  return (
    <svg viewBox="0 0 400 401" width="60%" height="60%" aria-hidden="true">
      {paths.map((d) => (
        <path key={d} d={d} {...STROKE} />
      ))}
    </svg>
  );
}

export function EmptyGridScene({ text, background }: { text: string; background: string }) {
  return (
    <div
      data-testid="landing-grid-empty"
      style={{
        flex: 1,
        minHeight: 0,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        background,
        color: '#6B7280',
      }}
    >
      <PlaceholderDrawing index={4} />
      <p>{text}</p>
    </div>
  );
}
