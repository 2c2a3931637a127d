/* Firmware nodes: the handle by which firmware descriptions identify devices and controllers. */
#pragma once

struct fwnode_operations;

struct fwnode_handle {
	const struct fwnode_operations *ops;
};
