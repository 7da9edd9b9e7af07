// The window sizes a desk is looked at in: a large and a small window, and the large one at
// zoom 1.5.

export interface WindowSize {
  name: string;
  width: number;
  height: number;
  zoom: 1 | 1.5;
}

export const WINDOW_SIZES: readonly WindowSize[] = [
  { name: '1440x900', width: 1440, height: 900, zoom: 1 },
  { name: '1024x700', width: 1024, height: 700, zoom: 1 },
  { name: '1440x900-zoom1.5', width: 1440, height: 900, zoom: 1.5 },
];
