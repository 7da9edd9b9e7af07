// Short investing quotes for the empty states of the Dashboard and the Reports page. Chosen for a
// desk that sells premium and waits: patience, price against value, knowing what you own.

export interface InvestingQuote {
  readonly text: string;
  readonly author: string;
}

export const INVESTING_QUOTES: readonly InvestingQuote[] = [
  {
    text: 'The stock market is a device for transferring money from the impatient to the patient.',
    author: 'Warren Buffett',
  },
  { text: 'Price is what you pay. Value is what you get.', author: 'Warren Buffett' },
  { text: "Risk comes from not knowing what you're doing.", author: 'Warren Buffett' },
  {
    text: 'The big money is not in the buying and the selling, but in the waiting.',
    author: 'Charlie Munger',
  },
  {
    text: "The investor's chief problem, and even his worst enemy, is likely to be himself.",
    author: 'Benjamin Graham',
  },
  {
    text: 'In the short run, the market is a voting machine but in the long run, it is a weighing machine.',
    author: 'Benjamin Graham',
  },
  { text: 'Know what you own, and know why you own it.', author: 'Peter Lynch' },
  { text: "Behind every stock is a company. Find out what it's doing.", author: 'Peter Lynch' },
  {
    text: "The four most dangerous words in investing are: 'this time it's different.'",
    author: 'Sir John Templeton',
  },
  {
    text: 'Bull markets are born on pessimism, grow on skepticism, mature on optimism, and die on euphoria.',
    author: 'Sir John Templeton',
  },
  { text: 'Time is your friend; impulse is your enemy.', author: 'John C. Bogle' },
  {
    text: "Don't look for the needle in the haystack. Just buy the haystack!",
    author: 'John C. Bogle',
  },
  {
    text: "It's not whether you're right or wrong, but how much money you make when you're right and how much you lose when you're wrong.",
    author: 'George Soros',
  },
  { text: 'In investing, what is comfortable is rarely profitable.', author: 'Robert Arnott' },
  {
    text: 'The secret to investing is to figure out the value of something and then pay a lot less.',
    author: 'Joel Greenblatt',
  },
];
