function [in] = read_input(varargin)
%READ_INPUT  The layers and the grid of an input.dat, read by the run's rules.
%   in = nlayered.read_input(path)
%
%   in.layers: the N-by-4 matrix [musp mua n thickness], top first; in.grid:
%   a struct with the fields end, start and step [mm] in input.dat's order.
%   The values are the file's extended ones rounded to double; given back to
%   nlayered.reflectance they are the same stack again (a number of up to 15
%   significant digits in the file reads back as itself).
%
%   Errors: nlayered:refused with the run's message (and where in the file)
%   for a file the run refuses, nlayered:fileError for one that cannot be
%   read (a missing file, a folder, a FIFO or a device).
%
%   With 'extended', true each value is the struct of .hi and .lo whose sum
%   is the file's value exactly.
%
%   Example: a run's reflectance.dat, byte for byte
%     in = nlayered.read_input('input.dat', 'extended', true);
%     g = in.grid;
%     rho = nlayered.grid(g.end, g.start, g.step, 'extended', true);
%     R = nlayered.reflectance(in.layers, rho, 'extended', true);
%     nlayered.write_reflectance('reflectance.dat', rho, R);
%
%   See also nlayered.grid, nlayered.write_reflectance.
in = nlayered_mex('read_input', varargin{:});
end
