// The help articles in display order. Each body is a Markdown file beside this one.

import type { HelpArticle } from './helpSearch';
import welcome from './welcome.md?raw';
import setup from './setup.md?raw';
import dashboard from './dashboard.md?raw';
import positions from './positions.md?raw';
import trades from './trades.md?raw';
import calendar from './calendar.md?raw';
import performance from './performance.md?raw';
import radar from './radar.md?raw';
import reports from './reports.md?raw';
import intel from './intel.md?raw';
import strategies from './strategies.md?raw';
import tamsel from './tamsel.md?raw';
import popouts from './popouts.md?raw';
import filters from './filters.md?raw';
import appearance from './appearance.md?raw';
import apiKeys from './api-keys.md?raw';
import dataSettings from './data-settings.md?raw';
import backup from './backup.md?raw';
import csvImport from './csv-import.md?raw';
import icloud from './icloud.md?raw';
import resetDefaults from './reset-defaults.md?raw';
import remoteAccess from './remote-access.md?raw';
import updates from './updates.md?raw';

export const HELP_ARTICLES: readonly HelpArticle[] = [
  { id: 'welcome', group: 'Getting Started', title: 'Welcome to Tamsel', icon: '◈', content: welcome, orvellPrompt: 'What is Tamsel for, and which parts of it should I learn first?' },
  { id: 'setup', group: 'Getting Started', title: 'First-Time Setup', icon: '⚙', content: setup, orvellPrompt: 'How do I connect TastyTrade and the optional service keys, and what should I do when I move to another Mac?' },
  { id: 'dashboard', group: 'Pages', title: 'Dashboard', icon: '◈', content: dashboard, orvellPrompt: 'How do I read the Dashboard\'s stat cards, P&L chart and expiring-soon list?' },
  { id: 'positions', group: 'Pages', title: 'Positions', icon: '⊞', content: positions, orvellPrompt: 'How do I filter, group and customise the columns of the Positions page?' },
  { id: 'trades', group: 'Pages', title: 'Trades', icon: '⇄', content: trades, orvellPrompt: 'How do I filter trades by action, group them and assign fills to strategies?' },
  { id: 'calendar', group: 'Pages', title: 'Calendar', icon: '▦', content: calendar, orvellPrompt: 'How do I read the Calendar\'s markers and jump to the trades of a day?' },
  { id: 'performance', group: 'Pages', title: 'Performance', icon: '◉', content: performance, orvellPrompt: 'How are the Performance page\'s metrics, wheel cycles and true return calculated?' },
  { id: 'radar', group: 'Pages', title: 'Radar', icon: '◎', content: radar, orvellPrompt: 'How do the three Radar screens work, and how do I use the roll and close candidates?' },
  { id: 'reports', group: 'Pages', title: 'Reports', icon: '▤', content: reports, orvellPrompt: 'What goes into the portfolio report, and which reports do the agents write?' },
  { id: 'intel', group: 'Pages', title: 'Intel', icon: '◑', content: intel, orvellPrompt: 'What does each section of the Intel page tell me about a symbol?' },
  { id: 'strategies', group: 'Features', title: 'Strategies', icon: '◫', content: strategies, orvellPrompt: 'How should I set up strategies and assign trades to them for my wheel?' },
  { id: 'tamsel', group: 'Features', title: 'Tamsel Intelligence', icon: 'T', content: tamsel, orvellPrompt: 'What can you help me with, and what context do you take from the page I\'m on?' },
  { id: 'popouts', group: 'Features', title: 'Popout Windows', icon: '↗', content: popouts, orvellPrompt: 'How do popout windows work, and does the assistant work in them?' },
  { id: 'filters', group: 'Features', title: 'Date Range & Filters', icon: '▦', content: filters, orvellPrompt: 'How do the portfolio, symbol and date-range filters combine?' },
  { id: 'appearance', group: 'Settings', title: 'Appearance & Formatting', icon: '◉', content: appearance, orvellPrompt: 'Which appearance and formatting settings can I change, and what do they affect?' },
  { id: 'api-keys', group: 'Settings', title: 'API Keys & Connections', icon: '⚿', content: apiKeys, orvellPrompt: 'Which API keys does Tamsel use, and what is the difference between a saved and a connected key?' },
  { id: 'data-settings', group: 'Settings', title: 'Data & Strategy Settings', icon: '⊞', content: dataSettings, orvellPrompt: 'How do the exit-formula thresholds work, and how should I tune them?' },
  { id: 'backup', group: 'Settings', title: 'Backup & Restore', icon: '↺', content: backup, orvellPrompt: 'How do backups work in Tamsel, and how do I restore one?' },
  { id: 'csv-import', group: 'Settings', title: 'Importing Transaction History', icon: '⇪', content: csvImport, orvellPrompt: 'How do I import my TastyTrade or Robinhood history safely?' },
  { id: 'icloud', group: 'Settings', title: 'Database Sync', icon: '⌁', content: icloud, orvellPrompt: 'Should I use Local or iCloud sync, and what are the caveats?' },
  { id: 'reset-defaults', group: 'Settings', title: 'Reset to Defaults', icon: '↺', content: resetDefaults, orvellPrompt: 'What does Reset to Defaults change, and what does it leave alone?' },
  { id: 'remote-access', group: 'Settings', title: 'Remote Access (iOS App)', icon: '⌘', content: remoteAccess, orvellPrompt: 'How do I enable remote access and pair the iOS app?' },
  { id: 'updates', group: 'About', title: 'Software Updates', icon: '↑', content: updates, orvellPrompt: 'How do software updates for Tamsel work?' },
];
