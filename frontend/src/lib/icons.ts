// The program's icon names, each drawn by one outline icon of the icon set.
// Names ending in ".fill" are drawn filled.

import type { Component } from 'svelte';
import ArrowRightIcon from '@lucide/svelte/icons/arrow-right';
import BookOpenIcon from '@lucide/svelte/icons/book-open';
import GraduationCapIcon from '@lucide/svelte/icons/graduation-cap';
import GripVerticalIcon from '@lucide/svelte/icons/grip-vertical';
import LayersIcon from '@lucide/svelte/icons/layers';
import AlertTriangleIcon from '@lucide/svelte/icons/alert-triangle';
import AsteriskIcon from '@lucide/svelte/icons/asterisk';
import BadgeCheckIcon from '@lucide/svelte/icons/badge-check';
import BracesIcon from '@lucide/svelte/icons/braces';
import BrushCleaningIcon from '@lucide/svelte/icons/brush-cleaning';
import BugIcon from '@lucide/svelte/icons/bug';
import ChartColumnIcon from '@lucide/svelte/icons/chart-column';
import CheckIcon from '@lucide/svelte/icons/check';
import ChevronDownIcon from '@lucide/svelte/icons/chevron-down';
import ChevronLeftIcon from '@lucide/svelte/icons/chevron-left';
import ChevronRightIcon from '@lucide/svelte/icons/chevron-right';
import ChevronUpIcon from '@lucide/svelte/icons/chevron-up';
import ChevronsUpDownIcon from '@lucide/svelte/icons/chevrons-up-down';
import CircleIcon from '@lucide/svelte/icons/circle';
import CircleAlertIcon from '@lucide/svelte/icons/circle-alert';
import CircleArrowDownIcon from '@lucide/svelte/icons/circle-arrow-down';
import CircleArrowUpIcon from '@lucide/svelte/icons/circle-arrow-up';
import CircleCheckIcon from '@lucide/svelte/icons/circle-check';
import CirclePlusIcon from '@lucide/svelte/icons/circle-plus';
import CircleQuestionMarkIcon from '@lucide/svelte/icons/circle-question-mark';
import CircleXIcon from '@lucide/svelte/icons/circle-x';
import ClipboardIcon from '@lucide/svelte/icons/clipboard';
import ClockIcon from '@lucide/svelte/icons/clock';
import Columns3CogIcon from '@lucide/svelte/icons/columns-3-cog';
import ComponentIcon from '@lucide/svelte/icons/component';
import CopyIcon from '@lucide/svelte/icons/copy';
import CopyPlusIcon from '@lucide/svelte/icons/copy-plus';
import DownloadIcon from '@lucide/svelte/icons/download';
import EllipsisIcon from '@lucide/svelte/icons/ellipsis';
import EqualIcon from '@lucide/svelte/icons/equal';
import EqualNotIcon from '@lucide/svelte/icons/equal-not';
import EyeIcon from '@lucide/svelte/icons/eye';
import EyeOffIcon from '@lucide/svelte/icons/eye-off';
import FileTextIcon from '@lucide/svelte/icons/file-text';
import FolderIcon from '@lucide/svelte/icons/folder';
import HistoryIcon from '@lucide/svelte/icons/history';
import InboxIcon from '@lucide/svelte/icons/inbox';
import InfoIcon from '@lucide/svelte/icons/info';
import KeyIcon from '@lucide/svelte/icons/key';
import KeyboardIcon from '@lucide/svelte/icons/keyboard';
import LightbulbIcon from '@lucide/svelte/icons/lightbulb';
import ListTreeIcon from '@lucide/svelte/icons/list-tree';
import LockIcon from '@lucide/svelte/icons/lock';
import MaximizeIcon from '@lucide/svelte/icons/maximize';
import MenuIcon from '@lucide/svelte/icons/menu';
import MessageCircleIcon from '@lucide/svelte/icons/message-circle';
import MinimizeIcon from '@lucide/svelte/icons/minimize';
import MinusIcon from '@lucide/svelte/icons/minus';
import MonitorIcon from '@lucide/svelte/icons/monitor';
import MoonIcon from '@lucide/svelte/icons/moon';
import NetworkIcon from '@lucide/svelte/icons/network';
import PaletteIcon from '@lucide/svelte/icons/palette';
import PanelLeftCloseIcon from '@lucide/svelte/icons/panel-left-close';
import PanelLeftOpenIcon from '@lucide/svelte/icons/panel-left-open';
import PencilIcon from '@lucide/svelte/icons/pencil';
import PercentIcon from '@lucide/svelte/icons/percent';
import PinIcon from '@lucide/svelte/icons/pin';
import PlayIcon from '@lucide/svelte/icons/play';
import PlusIcon from '@lucide/svelte/icons/plus';
import PuzzleIcon from '@lucide/svelte/icons/puzzle';
import RadioIcon from '@lucide/svelte/icons/radio';
import RotateCcwIcon from '@lucide/svelte/icons/rotate-ccw';
import RotateCwIcon from '@lucide/svelte/icons/rotate-cw';
import Rows3Icon from '@lucide/svelte/icons/rows-3';
import SaveIcon from '@lucide/svelte/icons/save';
import SearchIcon from '@lucide/svelte/icons/search';
import SendIcon from '@lucide/svelte/icons/send';
import SettingsIcon from '@lucide/svelte/icons/settings';
import ShieldIcon from '@lucide/svelte/icons/shield';
import ShoppingCartIcon from '@lucide/svelte/icons/shopping-cart';
import SparklesIcon from '@lucide/svelte/icons/sparkles';
import StarIcon from '@lucide/svelte/icons/star';
import StepForwardIcon from '@lucide/svelte/icons/step-forward';
import SunIcon from '@lucide/svelte/icons/sun';
import TableIcon from '@lucide/svelte/icons/table';
import TextWrapIcon from '@lucide/svelte/icons/text-wrap';
import Trash2Icon from '@lucide/svelte/icons/trash-2';
import UploadIcon from '@lucide/svelte/icons/upload';
import WandSparklesIcon from '@lucide/svelte/icons/wand-sparkles';
import WifiOffIcon from '@lucide/svelte/icons/wifi-off';
import XIcon from '@lucide/svelte/icons/x';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export const ICONS: Record<string, Component<any>> = {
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
