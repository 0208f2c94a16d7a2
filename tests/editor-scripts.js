'use strict';
// The rich-text editor's scripts, in the order every page that shows notes
// loads them: each adds its part to the one `RichEditor` object.
const RICH_EDITOR_SCRIPTS = [
  'rich-editor-vocabulary.js',
  'rich-editor-links.js',
  'rich-editor-markdown.js',
  'rich-editor-history.js',
  'rich-editor-core.js',
  'rich-editor-blocks.js',
  'rich-editor-keys.js',
  'rich-editor.js',
];

module.exports = { RICH_EDITOR_SCRIPTS };
