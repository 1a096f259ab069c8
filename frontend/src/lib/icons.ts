// The program's icon names, each drawn by one outline icon of the icon set.
// Names ending in ".fill" are drawn filled.
//
// Only the icons' shapes are taken from the set (each icon module's data,
// `$lucide` is the set's folder of icon modules): the Icon component draws
// the svg itself, which at a page's start costs a fraction of mounting the
// set's own component for every icon.
import { __iconData as ArrowRightIcon } from '$lucide/arrow-right.svelte';
import { __iconData as BookOpenIcon } from '$lucide/book-open.svelte';
import { __iconData as GraduationCapIcon } from '$lucide/graduation-cap.svelte';
import { __iconData as GripVerticalIcon } from '$lucide/grip-vertical.svelte';
import { __iconData as LayersIcon } from '$lucide/layers.svelte';
import { __iconData as AlertTriangleIcon } from '$lucide/triangle-exclamation-point.svelte';
import { __iconData as AsteriskIcon } from '$lucide/asterisk.svelte';
import { __iconData as BadgeCheckIcon } from '$lucide/badge-check.svelte';
import { __iconData as BracesIcon } from '$lucide/braces.svelte';
import { __iconData as BrushCleaningIcon } from '$lucide/brush-cleaning.svelte';
import { __iconData as BugIcon } from '$lucide/bug.svelte';
import { __iconData as ChartColumnIcon } from '$lucide/chart-column.svelte';
import { __iconData as CheckIcon } from '$lucide/check.svelte';
import { __iconData as ChevronDownIcon } from '$lucide/chevron-down.svelte';
import { __iconData as ChevronLeftIcon } from '$lucide/chevron-left.svelte';
import { __iconData as ChevronRightIcon } from '$lucide/chevron-right.svelte';
import { __iconData as ChevronUpIcon } from '$lucide/chevron-up.svelte';
import { __iconData as ChevronsUpDownIcon } from '$lucide/chevrons-up-down.svelte';
import { __iconData as CircleIcon } from '$lucide/circle.svelte';
import { __iconData as CircleAlertIcon } from '$lucide/circle-exclamation-point.svelte';
import { __iconData as CircleArrowDownIcon } from '$lucide/circle-arrow-down.svelte';
import { __iconData as CircleArrowUpIcon } from '$lucide/circle-arrow-up.svelte';
import { __iconData as CircleCheckIcon } from '$lucide/circle-check.svelte';
import { __iconData as CirclePlusIcon } from '$lucide/circle-plus.svelte';
import { __iconData as CircleQuestionMarkIcon } from '$lucide/circle-question-mark.svelte';
import { __iconData as CircleXIcon } from '$lucide/circle-x.svelte';
import { __iconData as ClipboardIcon } from '$lucide/clipboard.svelte';
import { __iconData as ClockIcon } from '$lucide/clock.svelte';
import { __iconData as Columns3CogIcon } from '$lucide/columns-3-cog.svelte';
import { __iconData as ComponentIcon } from '$lucide/component.svelte';
import { __iconData as CopyIcon } from '$lucide/copy.svelte';
import { __iconData as CopyPlusIcon } from '$lucide/copy-plus.svelte';
import { __iconData as DownloadIcon } from '$lucide/download.svelte';
import { __iconData as EllipsisIcon } from '$lucide/ellipsis.svelte';
import { __iconData as EqualIcon } from '$lucide/equal.svelte';
import { __iconData as EqualNotIcon } from '$lucide/equal-not.svelte';
import { __iconData as EyeIcon } from '$lucide/eye.svelte';
import { __iconData as EyeOffIcon } from '$lucide/eye-off.svelte';
import { __iconData as FileTextIcon } from '$lucide/file-text.svelte';
import { __iconData as FolderIcon } from '$lucide/folder.svelte';
import { __iconData as HistoryIcon } from '$lucide/rotate-ccw-clock.svelte';
import { __iconData as InboxIcon } from '$lucide/inbox.svelte';
import { __iconData as InfoIcon } from '$lucide/info.svelte';
import { __iconData as KeyIcon } from '$lucide/key.svelte';
import { __iconData as KeyboardIcon } from '$lucide/keyboard.svelte';
import { __iconData as LightbulbIcon } from '$lucide/lightbulb.svelte';
import { __iconData as ListTreeIcon } from '$lucide/list-tree.svelte';
import { __iconData as LockIcon } from '$lucide/lock.svelte';
import { __iconData as MaximizeIcon } from '$lucide/maximize.svelte';
import { __iconData as MenuIcon } from '$lucide/menu.svelte';
import { __iconData as MessageCircleIcon } from '$lucide/message-circle.svelte';
import { __iconData as MinimizeIcon } from '$lucide/minimize.svelte';
import { __iconData as MinusIcon } from '$lucide/minus.svelte';
import { __iconData as MonitorIcon } from '$lucide/monitor.svelte';
import { __iconData as MoonIcon } from '$lucide/moon.svelte';
import { __iconData as NetworkIcon } from '$lucide/network.svelte';
import { __iconData as PaletteIcon } from '$lucide/palette.svelte';
import { __iconData as PanelLeftCloseIcon } from '$lucide/panel-left-close.svelte';
import { __iconData as PanelLeftOpenIcon } from '$lucide/panel-left-open.svelte';
import { __iconData as PencilIcon } from '$lucide/pencil.svelte';
import { __iconData as PercentIcon } from '$lucide/percent.svelte';
import { __iconData as PinIcon } from '$lucide/pin.svelte';
import { __iconData as PlayIcon } from '$lucide/play.svelte';
import { __iconData as PlusIcon } from '$lucide/plus.svelte';
import { __iconData as PuzzleIcon } from '$lucide/puzzle.svelte';
import { __iconData as RadioIcon } from '$lucide/radio.svelte';
import { __iconData as RotateCcwIcon } from '$lucide/rotate-ccw.svelte';
import { __iconData as RotateCwIcon } from '$lucide/rotate-cw.svelte';
import { __iconData as Rows3Icon } from '$lucide/rows-3.svelte';
import { __iconData as SaveIcon } from '$lucide/save.svelte';
import { __iconData as SearchIcon } from '$lucide/search.svelte';
import { __iconData as SendIcon } from '$lucide/send.svelte';
import { __iconData as SettingsIcon } from '$lucide/settings.svelte';
import { __iconData as ShieldIcon } from '$lucide/shield.svelte';
import { __iconData as ShoppingCartIcon } from '$lucide/shopping-cart.svelte';
import { __iconData as SparklesIcon } from '$lucide/sparkles.svelte';
import { __iconData as StarIcon } from '$lucide/star.svelte';
import { __iconData as StepForwardIcon } from '$lucide/step-forward.svelte';
import { __iconData as SunIcon } from '$lucide/sun.svelte';
import { __iconData as TableIcon } from '$lucide/table.svelte';
import { __iconData as TextWrapIcon } from '$lucide/text-wrap.svelte';
import { __iconData as Trash2Icon } from '$lucide/trash.svelte';
import { __iconData as UploadIcon } from '$lucide/upload.svelte';
import { __iconData as WandSparklesIcon } from '$lucide/wand-sparkles.svelte';
import { __iconData as WifiOffIcon } from '$lucide/wifi-off.svelte';
import { __iconData as XIcon } from '$lucide/x.svelte';

// One icon of the set: its name, other names and shapes (element, attributes).
export interface IconShape {
  name?: string;
  aliases?: string[];
  node: IconNode[];
}
// An element of an icon: its name, attributes and, at times, its children.
type IconNode = readonly [string, Record<string, unknown>, ...unknown[]];

export const ICONS: Record<string, IconShape> = {
  'gear': SettingsIcon,
  'pin': PinIcon,
  'pin.fill': PinIcon,
  'magnifyingglass': SearchIcon,
  'chart.bar': ChartColumnIcon,
  'exclamationmark.triangle': AlertTriangleIcon,
  'xmark': XIcon,
  'arrow.clockwise': RotateCwIcon,
  'questionmark.circle': CircleQuestionMarkIcon,
  'square.and.arrow.down': SaveIcon,
  'folder': FolderIcon,
  'checkmark': CheckIcon,
  'info.circle': InfoIcon,
  'exclamationmark.circle': CircleAlertIcon,
  'chevron.down': ChevronDownIcon,
  'chevron.left': ChevronLeftIcon,
  'chevron.right': ChevronRightIcon,
  'chevron.up': ChevronUpIcon,
  'sun.max': SunIcon,
  'moon': MoonIcon,
  'desktopcomputer': MonitorIcon,
  'chevron.up.chevron.down': ChevronsUpDownIcon,
  'minus': MinusIcon,
  'plus': PlusIcon,
  'arrow.down.circle': CircleArrowDownIcon,
  'trash': Trash2Icon,
  'customize.columns': Columns3CogIcon,
  'star': StarIcon,
  'star.fill': StarIcon,
  'bug': BugIcon,
  'eye.slash': EyeOffIcon,
  'eye': EyeIcon,
  'clipboard': ClipboardIcon,
  'antenna.radiowaves.left.and.right': RadioIcon,
  'network': NetworkIcon,
  'document': FileTextIcon,
  'circle': CircleIcon,
  'wand.sparkles': WandSparklesIcon,
  'step.forward': StepForwardIcon,
  'brush.cleaning': BrushCleaningIcon,
  'columns.setting': Columns3CogIcon,
  'history': HistoryIcon,
  'restore.query': RotateCcwIcon,
  'shield': ShieldIcon,
  'checkmark.circle': CircleCheckIcon,
  'line.3.horizontal': MenuIcon,
  'curlybraces': BracesIcon,
  'list-tree': ListTreeIcon,
  'equal': EqualIcon,
  'equal-not': EqualNotIcon,
  'percent': PercentIcon,
  'asterisk': AsteriskIcon,
  'tray': InboxIcon,
  'doc.on.doc': CopyIcon,
  'doc.on.clipboard': ClipboardIcon,
  'plus.circle': CirclePlusIcon,
  'play.fill': PlayIcon,
  'checkmark.circle.fill': CircleCheckIcon,
  'xmark.circle': CircleXIcon,
  'wand.and.rays': WandSparklesIcon,
  'pencil': PencilIcon,
  'panel-left-open': PanelLeftOpenIcon,
  'panel-left-close': PanelLeftCloseIcon,
  'table': TableIcon,
  'rows3': Rows3Icon,
  'message.circle': MessageCircleIcon,
  'lightbulb': LightbulbIcon,
  'arrow.up.circle': CircleArrowUpIcon,
  'ellipsis': EllipsisIcon,
  'paperplane': SendIcon,
  'paintpalette': PaletteIcon,
  'keyboard': KeyboardIcon,
  'clock': ClockIcon,
  'lock.fill': LockIcon,
  'lock': LockIcon,
  'wifi.slash': WifiOffIcon,
  'checkmark.seal.fill': BadgeCheckIcon,
  'cart': ShoppingCartIcon,
  'key': KeyIcon,
  'duplicate': CopyPlusIcon,
  'sparkles': SparklesIcon,
  'component': ComponentIcon,
  'puzzle': PuzzleIcon,
  'wrap-text': TextWrapIcon,
  'maximize': MaximizeIcon,
  'minimize': MinimizeIcon,
  'upload': UploadIcon,
  'download': DownloadIcon,
  'book': BookOpenIcon,
  'grip': GripVerticalIcon,
  'graduationcap': GraduationCapIcon,
  'arrow.right': ArrowRightIcon,
  'layers': LayersIcon,
};

export const ICON_NAMES = Object.keys(ICONS);

// The set's class names of an icon: "lucide lucide-<name> lucide-<alias>…".
export function iconClasses(shape: IconShape): string {
  return ['lucide', ...[shape.name, ...(shape.aliases ?? [])].filter((n) => n && n.trim() !== '').map((n) => `lucide-${n}`)].join(' ');
}

const SVG = 'http://www.w3.org/2000/svg';

function build(nodes: readonly IconNode[], into: Element): void {
  for (const [tag, attrs, children] of nodes) {
    const el = document.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(attrs)) if (v !== undefined && v !== null) el.setAttribute(k, String(v));
    if (Array.isArray(children)) build(children as IconNode[], el);
    into.appendChild(el);
  }
}

const shapesDrawn = new Map<IconShape, Element>();

// Puts an icon's shapes into `svg`: made once per icon, copied for each use.
export function drawShapes(svg: Element, shape: IconShape): void {
  let drawn = shapesDrawn.get(shape);
  if (!drawn) {
    drawn = document.createElementNS(SVG, 'svg');
    build(shape.node, drawn);
    shapesDrawn.set(shape, drawn);
  }
  svg.replaceChildren(...[...drawn.childNodes].map((n) => n.cloneNode(true)));
}
